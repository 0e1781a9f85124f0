// The "Not implemented" failure, thrown by pointer as the public interface documents.
#include <wq/not_implemented.h>

#include <stdexcept>

void wq::throwNotImplemented() { throw new std::logic_error("Not implemented"); }
