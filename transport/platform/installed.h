// One process-wide seam: the implementation a test installed, or else the production one. The
// accessor pair of each seam (clock()/setClock(), usbBackend()/setUsbBackend(), ...) sits on one.
#pragma once

#include <atomic>

namespace FqSlam::platform {

// Define at namespace scope with constinit: the pointer is then set before any code runs, and the
// production implementation (a default-constructible `Production` deriving from `Interface`) is
// built on first use and kept until the process ends.
template <typename Interface, typename Production>
class Installed {
public:
    Interface& get() {
        Interface* installed = m_installed.load();
        return installed ? *installed : production();
    }
    // nullptr restores the production implementation. The caller keeps `implementation` alive.
    void set(Interface* implementation) { m_installed.store(implementation); }

private:
    static Production& production() {
        static Production implementation;
        return implementation;
    }

    std::atomic<Interface*> m_installed{nullptr};
};

}  // namespace FqSlam::platform
