/* The settings password library (libvexpw.so): an optional password that
 * guards every action that changes settings. Callers link the library and
 * call these by name. All results are 32-bit integers. */
#ifndef KESTREL_PASSWORD_VEXPW_H_
#define KESTREL_PASSWORD_VEXPW_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the caller may go on: protection is off, or the user typed the right
 * password into the prompt; 0 when the user cancelled, typed a wrong password
 * (told once), or the process cannot show the prompt. Any thread; the prompt
 * runs on the GUI thread while the caller waits. */
int VexAskUserForPassword(void);

/* Writes "564540948990" into buffer (at least 13 bytes) when a password is
 * stored, else the empty text; returns 1 (0 for a null buffer). Never the
 * stored digest nor any part of the password. */
int VexGetPassword(char* buffer);

/* The stored use-password flag; 0 when it is missing or of another type. */
int VexGetUsePassword(void);

/* Stores the digest of the password (creating the key when needed): 1 when
 * written, 0 when not (a caller who is not an administrator, a null text, a
 * registry failure). */
int VexSetPassword(const char* password);

/* Stores the flag: 1 when written, 0 otherwise. */
int VexSetUsePassword(uint32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_PASSWORD_VEXPW_H_ */
