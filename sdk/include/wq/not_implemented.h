// The SDK's "Not implemented" failure of optional operations (image conversions a record does not
// offer, camera settings a camera does not support).
#pragma once

namespace wq {

// Throws a pointer to a new std::logic_error("Not implemented"); the catcher owns the object:
//   catch (std::logic_error* e) { std::unique_ptr<std::logic_error> owned(e); ... }
[[noreturn]] void throwNotImplemented();

}  // namespace wq
