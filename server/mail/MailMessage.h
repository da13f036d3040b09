#pragma once

#include "store/Timestamp.h"

#include <QByteArray>
#include <QString>

namespace bx {

/// One plain-text mail as it goes over SMTP.
struct MailMessage
{
    /// The From header as configured: "Name <address>" or a bare address.
    QString from;
    QString to;
    QString subject;
    QString body;
    Timestamp date;
    /// The Message-ID without its angle brackets ("local@domain"); a message sent again keeps it,
    /// so a mail client shows one message.
    QString messageId;

    /// The message in RFC 5322 form with CRLF line ends: From, To, Subject (an RFC 2047 encoded
    /// word when it is not plain ASCII), Date, Message-ID, MIME-Version and a UTF-8 text body in
    /// base64. Line ends inside header values are dropped, so no value adds a header.
    [[nodiscard]] QByteArray encode() const;
};

/// The address of a From header ("Brixel <noreply@example.org>" gives "noreply@example.org").
QString envelopeAddress(const QString& header);
/// The domain of an address, for Message-IDs ("example.org"); "localhost" without one.
QString domainOf(const QString& address);

} // namespace bx
