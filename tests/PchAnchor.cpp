// Anchor for the precompiled GoogleTest header that every suite reuses.
