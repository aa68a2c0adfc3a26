// vendaria-kit stamps only files that carry this text, so it never appends a bundle to some other program.
extern "C" [[gnu::used]] const char vendaria_launcher_mark[] = "VENDARIA-LAUNCHER-EXECUTABLE/1";
