#pragma once
// The program version shown in the title, the header, the login footer and the About dialog.
inline constexpr char VERSION[] = QUILLON_VERSION;
