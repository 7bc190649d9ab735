/*
 * Defines the old-snapshot deletion with an empty body: calling it changes nothing.
 */
#include "app/quillon_v2.h"

void QuillonV2::_delete_old_snapshots() {}
