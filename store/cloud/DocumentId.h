#pragma once

#include <QString>

namespace bx {

/// A fresh random document id: 20 characters of A-Z, a-z and 0-9 (about 119 bits), the form
/// every back end's newDocumentId() gives. Thread-safe.
QString generateDocumentId();

} // namespace bx
