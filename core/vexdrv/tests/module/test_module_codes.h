// The control codes and behaviours of the test filter module "TESTSIFT"
// (device type 0x8509), shared by the module and the tests that drive it.
//
// Connections: taken when the remote port is 80 or 8080; the connection's
// state comes from the allocate service (on failure the module reports
// event 1054 "TESTSIFT state allocation failed" and leaves the context
// slot null, so the connection passes unfiltered).
// Requests: "GET /ad..." is answered with kAdReply (300); "HOLD..." is held
// (0x7FFFFFFF) until kCodeReleaseSends; "EDIT..." becomes "SENT" with its
// last two bytes cut; "ASK..." is held and raises alert 10010 (kind
// 0x80000003) with the request as data; the answer 1 releases it as it is,
// any other answer first turns "ASK" into "NO!". Everything else goes as is.
#pragma once
#include <cstdint>

namespace kestrel::vexdrv::test {

inline constexpr std::uint32_t kTestDeviceType = 0x8509;
inline constexpr const char* kTestFilterName = "TESTSIFT";
inline constexpr const char* kTestModuleName = "testsift";
inline constexpr const char* kAdReply = "HTTP/1.0 200 OK\r\n\r\nblocked";
inline constexpr const char* kShutdownMarker = "testsift.log";  // in $KESTREL_ROOT: "stop\nshutdown\n"
inline constexpr std::uint32_t kAlertCode = 10010;
inline constexpr std::uint32_t kAlertKind = 0x80000003;

// How received blocks are handled (kCodeSetMode, 4-byte input).
enum class ReceiveMode : std::uint32_t {
  kPassAtOnce = 0,     // released from inside slot 9
  kHold = 1,           // kept until one of the release codes
  kReleaseTwice = 2,   // released twice from inside slot 9
  kKeepOnClose = 3,    // held, and never released, not even on close
  kReturnByResult = 4, // not kept: slot 9 answers 0 instead of 0x7FFFFFFF
};

// Disconnect and flush: continued at once from inside the slot (0), or
// kept until kCodeContinueRequests (1). 4-byte input of kCodeSetDeferral.
inline constexpr std::uint32_t kCodeVersion = 0x85092003;           // -> "testsift" in 8 bytes; count 8
inline constexpr std::uint32_t kCodeSetMode = 0x85092007;
inline constexpr std::uint32_t kCodeReleaseHeld = 0x8509200B;       // held blocks, oldest first
inline constexpr std::uint32_t kCodeReleaseReversed = 0x8509200F;   // held blocks, newest first
inline constexpr std::uint32_t kCodeReleaseOnThread = 0x85092013;   // held blocks, from a thread of its own
inline constexpr std::uint32_t kCodeJoinThreads = 0x85092017;
inline constexpr std::uint32_t kCodeReleaseSends = 0x8509201B;
inline constexpr std::uint32_t kCodeSetDeferral = 0x8509201F;
inline constexpr std::uint32_t kCodeContinueRequests = 0x85092023;
inline constexpr std::uint32_t kCodeCounters = 0x85092027;          // -> blocks seen, connections open; count 8
inline constexpr std::uint32_t kCodeReleaseNewest = 0x8509202B;     // the newest held block only

}  // namespace kestrel::vexdrv::test
