// The ad filter's actions in HTML replies: image, link and frame elements
// that contain a block pattern are overwritten with spaces (their length
// kept), named anchors are let through unheld, and animated GIF images are
// made to play once.
#pragma once
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// Recognizer actions of the main walk.
void ElementEnd(HttpScb* scb);
void NameSeen(HttpScb* scb);
void HrefSeen(HttpScb* scb);
void NameFlag(HttpScb* scb);
void HrefFlag(HttpScb* scb);
void AnchorEnd(HttpScb* scb);
void AnimationStop(HttpScb* scb);

// Event 1055 for a removed element or script source: its SRC (else HREF)
// value, the page URL and the pattern.
void ReportRemoval(HttpScb* scb, const char* pattern);

}  // namespace kestrel::pagesift
