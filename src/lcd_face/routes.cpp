/*
 * Binds the face library's URLs to their handlers and caps the request body of the routes that
 * change data. Paths with {id} act on one user, and their handlers read the number back under that
 * same name.
 */
#include "lcd_face/routes.hpp"

#include "lcd_face/face_export.hpp"
#include "lcd_face/face_import.hpp"
#include "lcd_face/face_views.hpp"
#include "lcd_face/user_faces.hpp"

namespace tessaro::lcd_face {

namespace {

// The archive of at most 64 MiB with the form around it and its quality hints.
constexpr std::size_t kImportBodyLimit = 68 * MiB;
// The photo comes as a data URL inside JSON; in base64, 4 MiB of text hold at most 3 MiB of image.
constexpr std::size_t kFaceBodyLimit = 4 * MiB;
// Spread over a full batch of 200 verdicts, this leaves about 1,300 bytes for each.
constexpr std::size_t kQualityBatchBodyLimit = 256 * KiB;

}  // namespace

void register_routes(Routes& admin) {
    admin.get("/api/users/faces/summary", get_face_library_summary);
    admin.get("/api/users/faces/export", export_face_photos);
    admin.post("/api/users/faces/import", import_face_zip_route, kImportBodyLimit);
    admin.post("/api/users/faces/quality-batch", update_face_quality_batch, kQualityBatchBodyLimit);
    admin.post("/api/users/{id}/face", upload_user_face, kFaceBodyLimit);
    admin.del("/api/users/{id}/face", delete_user_face, kFaceBodyLimit);
    admin.get("/api/users/{id}/face/photo", get_user_face_photo);
    admin.get("/api/reports/face-events", list_face_recognition_events);
}

}  // namespace tessaro::lcd_face
