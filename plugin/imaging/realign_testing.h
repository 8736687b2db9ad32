#pragma once

// Test-only: lets tests keep the realignment transform on its narrow vector code, which
// processors without wide vectors run, on a processor that has them. Allowed by default.
void realign_allow_wide_vectors(bool allowed);
