#include "core/routes.hpp"

namespace tessaro {

Routes& Routes::add(http::Method method, std::string_view pattern, Handler handler,
                    std::optional<std::size_t> body_limit) {
    router_.add(
        method, pattern,
        [pool = pool_, handler = std::move(handler)](http::Request& req) {
            auto result = handler(req, pool);
            return result ? std::move(*result) : to_response(std::move(result).error());
        },
        body_limit);
    return *this;
}

}  // namespace tessaro
