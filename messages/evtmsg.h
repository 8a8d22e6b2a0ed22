/* The event message catalogue, as its C exports: what event formatting binds
 * by name after loading the library (libevtmsg.so, the logs' "evtmsg.dll").
 *
 * Message texts are returned as stored: inserts %1 .. %n, lines separated by
 * CR LF, and a final CR LF that formatting removes. Strings are the texts that
 * arguments of types 6 and 10 name. Every text is UTF-8, NUL-terminated, and
 * lives as long as the library stays loaded. */
#ifndef KESTREL_MESSAGES_EVTMSG_H_
#define KESTREL_MESSAGES_EVTMSG_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The text of message `id`, or null when the catalogue has none. */
const char* EvtMsgMessageText(uint32_t id);

/* The string with id `id`, or null when the string table has none. */
const char* EvtMsgStringText(uint32_t id);

/* How many messages and strings the catalogue holds. */
uint32_t EvtMsgMessageCount(void);
uint32_t EvtMsgStringCount(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_MESSAGES_EVTMSG_H_ */
