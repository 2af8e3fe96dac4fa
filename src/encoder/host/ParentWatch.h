#pragma once

// Ends this process when the process that started it ends, however that one ends, so
// that a child (the encoder host) never outlives its server. Call once, early.
void EndWithParent();
