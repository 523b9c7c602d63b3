// The web view tests run GTK and WebKitGTK inside the test process. JavaScriptCore's threads,
// Pango and fontconfig keep caches and interned strings for the life of the process, which
// LeakSanitizer reports at exit. Leaks allocated through these libraries are theirs: our own
// code allocates nothing through them, so everything else stays checked. Unused outside
// sanitizer builds.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libexpat.so\n";
}
