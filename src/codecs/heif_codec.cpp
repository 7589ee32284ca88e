// Filled in by the codec's own commit.
