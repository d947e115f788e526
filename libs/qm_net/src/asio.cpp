// The one compilation of the async runtime's own sources.
#include <asio/impl/src.hpp>
