// The sanitizers' built-in suppressions of the viewer test programs: frames of Qt's own libraries
// and plugins only. Qt's offscreen platform leaves its screen objects to the process exit, and its
// frames unwind no further than one level, so the leaks are matched by the allocating function.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}

// FFmpeg's encoder threads and OpenCV's TBB workers hand buffers over with atomics that
// ThreadSanitizer does not see in the uninstrumented libraries; the reports are of their frees.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libavutil.so\n"
           "race:libavcodec.so\n"
           "race:libavformat.so\n"
           "race:libx264.so\n"
           "race:libtbb.so\n";
}
