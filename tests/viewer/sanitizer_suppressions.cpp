// Leak reports the viewer tests leave out under LeakSanitizer: Qt's offscreen platform keeps its
// screen (the platform screen, its QScreen and their private objects, a cycle) past the end of
// the process. Outside sanitizer builds nothing reads this function.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}
