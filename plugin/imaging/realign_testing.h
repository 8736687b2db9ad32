#pragma once

// Test-only: lets tests keep the realignment transform on its narrow vector code, which
// processors without wide vectors run, on a processor that has them. Allowed by default.
void realign_allow_wide_vectors(bool allowed);
// Test-only: keeps the transform on its wide vector code, which processors without the widest
// vectors run, on a processor that has them. Allowed by default.
void realign_allow_widest_vectors(bool allowed);
