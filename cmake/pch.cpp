// Compiled only to build the shared precompiled headers (see velmora_finish_targets()).
