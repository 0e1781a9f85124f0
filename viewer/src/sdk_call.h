// `viewer::sdkCall`: runs one SDK call for a QML-facing operation so that no SDK exception reaches
// QML or a model constructor. A `std::exception`, or a thrown pointer to one (how the SDK's
// not-implemented defaults throw), is logged at debug level and the fallback is returned.
#pragma once

#include <QDebug>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace viewer {

template <typename F, typename R = std::invoke_result_t<F>>
R sdkCall(const char* what, F&& call, R fallback = R{}) {
    try {
        return std::forward<F>(call)();
    } catch (const std::exception& e) {
        qDebug().nospace() << what << " failed: " << e.what();
    } catch (const std::exception* e) {
        const std::unique_ptr<const std::exception> owned(e);
        qDebug().nospace() << what << " failed: " << (owned ? owned->what() : "unknown error");
    }
    return fallback;
}

}  // namespace viewer
