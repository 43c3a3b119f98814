/*
 * Binds the department and employee paths of the open interface to their handlers. An entry joins
 * a route description, built by read or write with its scope and log settings, to a handler and,
 * where the handler needs input, a reader that extracts it from the request. Updates need both a
 * path segment and a JSON body, so ref_and_body merges the two into one WithRef value, which a
 * small lambda takes apart again for the handler.
 */
#include "open_api/people/routes.hpp"

#include "core/http/readers.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/open_record.hpp"
#include "open_api/open_routes.hpp"
#include "open_api/people/department_routes.hpp"
#include "open_api/people/user_routes.hpp"

namespace tessaro::open_api::people {

namespace {

using M = http::Method;

// Passed to the two batch-upsert routes alone; the other routes leave the body limit to the route
// group's default.
constexpr std::size_t kBatchBodyLimit = 8 * MiB;

// The path reference as text, percent-decoded; a segment that is no valid text is refused 400.
template <const char* Name>
Result<std::string> path_text(const http::Request& req) {
    return http::path_param<std::string>(req, Name);
}
// These are named arrays because a string literal cannot be a template argument for a const char*
// parameter. Their text must equal the name in braces in the route pattern.
constexpr char kRef[] = "ref";
constexpr char kId[] = "id";

// Carries the two parts as one value, since a route takes a single reader and hands its single
// result to the handler.
template <class Input>
struct WithRef {
    std::string ref;
    Input input;
};

template <const char* Name, class Input>
Result<WithRef<Input>> ref_and_body(const http::Request& req) {
    // The path segment is read first, so a request with both a bad segment and a bad body is
    // answered for the segment.
    TRY(std::string ref, path_text<Name>(req));
    TRY(Input input, read_open_json<Input>(req));
    return WithRef<Input>{std::move(ref), std::move(input)};
}

// Every directory call is logged under its path as decoded.
OpenRoute read(std::string_view action) { return {action, {"org:read"}, decoded_path}; }
// An empty log_method is the default; the update routes pass one because they are registered under
// two methods.
OpenRoute write(std::string_view action, std::string_view log_method = {}) {
    return {action, {"org:write"}, decoded_path, log_method};
}

}  // namespace

void register_routes(Routes& routes) {
    OpenRoutes open(routes);
    open.add(M::Get, "/api/open/v1/departments", read("departments.list"), list_open_departments_body);
    open.add(M::Post, "/api/open/v1/departments", write("departments.create"), read_open_json<OpenDeptInput>,
             create_open_department_body);
    open.add(M::Post, "/api/open/v1/departments/batch-upsert", write("departments.batch_upsert"),
             read_open_json<BatchUpsertDeptsInput>,
             [](const OpenCall& call, BatchUpsertDeptsInput input) {
                 // This handler takes the acting identity, organisation, items and pool separately
                 // rather than the call itself, so the lambda unpacks them.
                 return batch_upsert_open_departments_body(acting_identity(call), call.key.org_num, input.items,
                                                           call.key.pool);
             },
             kBatchBodyLimit);
    // PUT and PATCH share one reader and one handler, so both have the same update semantics, and
    // both carry "PUT" as their log method.
    for (M method : {M::Put, M::Patch}) {
        open.add(method, "/api/open/v1/departments/{ref}", write("departments.update", "PUT"),
                 ref_and_body<kRef, OpenDeptInput>, [](const OpenCall& call, WithRef<OpenDeptInput> in) {
                     return update_open_department_body(call, std::move(in.ref), std::move(in.input));
                 });
    }
    open.add(M::Delete, "/api/open/v1/departments/{ref}", write("departments.delete"), path_text<kRef>,
             delete_open_department_body);

    open.add(M::Get, "/api/open/v1/users", read("users.list"), http::read_query<OpenUsersQuery>, list_open_users_body);
    open.add(M::Post, "/api/open/v1/users", write("users.create"), read_open_json<OpenCreateUserInput>,
             create_open_user_body);
    open.add(M::Post, "/api/open/v1/users/batch-upsert", write("users.batch_upsert"),
             read_open_json<BatchUpsertUsersInput>, batch_upsert_open_users_body, kBatchBodyLimit);
    open.add(M::Get, "/api/open/v1/users/resolve", read("users.resolve"), http::read_query<OpenUserResolveQuery>,
             resolve_open_user_body);
    open.add(M::Get, "/api/open/v1/users/{id}", read("users.get"), path_text<kId>, get_open_user_body);
    // The same pairing as for departments, except that the shared log method here is "PATCH".
    for (M method : {M::Put, M::Patch}) {
        open.add(method, "/api/open/v1/users/{id}", write("users.update", "PATCH"), ref_and_body<kId, OpenUpdateUserInput>,
                 [](const OpenCall& call, WithRef<OpenUpdateUserInput> in) {
                     return update_open_user_body(call, std::move(in.ref), std::move(in.input));
                 });
    }
    open.add(M::Delete, "/api/open/v1/users/{id}", write("users.delete"), path_text<kId>, delete_open_user_body);
}

}  // namespace tessaro::open_api::people
