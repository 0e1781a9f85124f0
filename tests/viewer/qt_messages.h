// The viewer tests' Qt message handler: every message goes to standard error and into a log the
// tests read; a warning, critical or fatal message fails the running test unless a
// `ScopedExpectedWarning` that it contains is alive.
#pragma once

#include <QString>
#include <QStringList>

namespace wq::test {

// Installs the handler. An unexpected warning calls `onUnexpected`, or fails the running
// GoogleTest test when it is null.
void installFailingMessageHandler(void (*onUnexpected)(const QString& message) = nullptr);

// Every message since the last call, oldest first.
QStringList takeQtMessages();
// Whether a message since the last takeQtMessages() contains `text`.
bool sawQtMessage(const QString& text);

class ScopedExpectedWarning {
public:
    explicit ScopedExpectedWarning(QString text);
    ~ScopedExpectedWarning();
    ScopedExpectedWarning(const ScopedExpectedWarning&) = delete;
    ScopedExpectedWarning& operator=(const ScopedExpectedWarning&) = delete;
    // How many warnings it let through.
    int seen() const;

private:
    QString m_text;
};

}  // namespace wq::test
