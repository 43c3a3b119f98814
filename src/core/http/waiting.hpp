#pragma once
// For code that is about to wait (for the database, an outside service, a file): when the calling
// thread is running a request of one of the server's event loops, another thread takes over that
// loop until the request is answered, so the loop's other connections go on being served
// meanwhile. Elsewhere, or when the loop was handed over already, it does nothing. Cheap enough to
// call before every wait. A request that waits without saying so is noticed after a few
// milliseconds and its loop handed over all the same.

namespace tessaro::http {

void about_to_wait();

}  // namespace tessaro::http
