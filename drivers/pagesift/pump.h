// The single-runner pump that does all the work of one connection. Any
// thread may call it at any time: the one that finds nobody inside runs
// passes until no caller came in meanwhile; every other caller only leaves
// its mark and returns at once.
#pragma once
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// True when this call freed the HttpScb (the caller then nulls the
// connection's context slot). A pass recognizes, releases, and carries out
// a requested flush, disconnect or close.
bool RunPump(HttpScb* scb);

}  // namespace kestrel::pagesift
