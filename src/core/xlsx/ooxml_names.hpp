/*
 * Supplies fixed strings that XML writers splice into the parts they generate; the drawing writer,
 * for example, declares three of these namespaces on its root element and puts the image
 * relationship type into its relationships part. Readers of Office Open XML compare such strings
 * character for character, so a changed letter or an added slash makes an element or part
 * unrecognisable. Each constant is a view of a string literal, so it stays valid for the whole
 * run.
 */
#pragma once
// Namespaces, relationship types and content types of Office Open XML (ECMA-376) that the workbook
// writers put into their packages.

#include <string_view>

namespace tessaro::xlsx {

inline constexpr std::string_view kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";
// Namespace of the elements inside .rels parts, not to be mixed up with kRelationshipsNamespace,
// to which attributes such as r:embed belong.
inline constexpr std::string_view kPackageRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kSpreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kSpreadsheetDrawingNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
inline constexpr std::string_view kDrawingMainNamespace = "http://schemas.openxmlformats.org/drawingml/2006/main";

// The relationship types here are kRelationshipsNamespace followed by a slash and one word.
inline constexpr std::string_view kOfficeDocumentRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kWorksheetRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kStylesRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kDrawingRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr std::string_view kImageRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

inline constexpr std::string_view kRelationshipsContentType = "application/vnd.openxmlformats-package.relationships+xml";
// Labels the workbook part inside the package; kXlsxMediaType, without the .main+xml ending,
// labels the whole file.
inline constexpr std::string_view kWorkbookContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kDrawingContentType = "application/vnd.openxmlformats-officedocument.drawing+xml";

// The media type of a downloaded workbook.
inline constexpr std::string_view kXlsxMediaType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace tessaro::xlsx
