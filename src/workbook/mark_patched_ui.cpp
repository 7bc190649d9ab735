/*
 * Gives QuillonV2::_ask_mark_patched an empty body: calling it has no effect.
 */
#include "app/quillon_v2.h"

void QuillonV2::_ask_mark_patched() {}
