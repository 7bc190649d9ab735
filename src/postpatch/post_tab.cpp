#include "app/quillon_v2.h"

void QuillonV2::_build_tab_post() {}
