/*
 * Declares PrintTo overloads, which GoogleTest finds by argument-dependent lookup, so they stand
 * in the namespace of the type they print. A test that compares these types has to include this
 * header first, or GoogleTest falls back to its generic output.
 */
#pragma once

// GoogleTest printers for Qt types and our own, so that a failed comparison shows values.
#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"
#include "store/records/BRixel.h"
#include "store/records/BXCase.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"
#include "store/records/ComputedRecords.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <iosfwd>

// Opens Qt's namespace when Qt was built with one and expands to nothing otherwise, so lookup
// finds the overloads either way.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& value, std::ostream* os);
void PrintTo(const QByteArray& value, std::ostream* os);
void PrintTo(const QStringList& value, std::ostream* os);
QT_END_NAMESPACE

namespace bx {
// A declaration is enough for a reference parameter; code that builds or reads a VersionDetails
// needs its full definition.
struct VersionDetails;

void PrintTo(const Value& value, std::ostream* os);
void PrintTo(const Timestamp& value, std::ostream* os);
void PrintTo(const Error& value, std::ostream* os);

void PrintTo(const BXCase& value, std::ostream* os);
void PrintTo(const BXVersion& value, std::ostream* os);
void PrintTo(const BXVersionDocument& value, std::ostream* os);
void PrintTo(const BXVersionUser& value, std::ostream* os);
void PrintTo(const BXUser& value, std::ostream* os);
void PrintTo(const BRixel& value, std::ostream* os);
void PrintTo(const BXUserInfo& value, std::ostream* os);
void PrintTo(const CaseInfo& value, std::ostream* os);
void PrintTo(const VersionInfo& value, std::ostream* os);
void PrintTo(const FileSize& value, std::ostream* os);
void PrintTo(const VersionDetails& value, std::ostream* os);
} // namespace bx
