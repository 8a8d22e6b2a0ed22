// The C exports that event formatting binds by name after loading the library.
#include "messages/evtmsg.h"

#include "messages/catalogue.h"

namespace {

const char* TextOf(const kestrel::evtmsg::CatalogueEntry* entry) {
  return entry != nullptr ? entry->text.data() : nullptr;
}

}  // namespace

extern "C" {

const char* EvtMsgMessageText(uint32_t id) { return TextOf(kestrel::evtmsg::FindMessage(id)); }

const char* EvtMsgStringText(uint32_t id) { return TextOf(kestrel::evtmsg::FindString(id)); }

uint32_t EvtMsgMessageCount(void) {
  return static_cast<uint32_t>(kestrel::evtmsg::Messages().size());
}

uint32_t EvtMsgStringCount(void) {
  return static_cast<uint32_t>(kestrel::evtmsg::Strings().size());
}

}  // extern "C"
