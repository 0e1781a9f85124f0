/*
 * Writes each Qt message to standard error, appends it to a log, and reports warnings and worse
 * that match no registered text. Scopes register their text in a map that the handler searches and
 * counts in, so a scope must exist before its message arrives. One mutex guards log and map, since
 * Qt runs the handler on whichever thread logs.
 */
#include "tests/viewer/qt_messages.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdio>
#include <map>
#include <mutex>

namespace wq::test {
namespace {

std::mutex g_mutex;
QStringList g_messages;
std::map<QString, int> g_expected;  // text -> warnings let through
void (*g_onUnexpected)(const QString&) = nullptr;

void handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    bool expected = false;
    {
        std::lock_guard lock(g_mutex);
        g_messages.append(message);
        if (type != QtDebugMsg && type != QtInfoMsg) {
            // No early exit: a message containing two registered texts counts for both.
            for (auto& [text, count] : g_expected) {
                if (message.contains(text)) {
                    ++count;
                    expected = true;
                }
            }
        }
    }
    // The lock is released by now, so a callback can call takeQtMessages() without deadlocking on
    // the non-recursive mutex.
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !expected) {
        if (g_onUnexpected) {
            g_onUnexpected(message);
        } else {
            ADD_FAILURE() << "Qt warning: " << message.toStdString();
        }
    }
}

}  // namespace

void installFailingMessageHandler(void (*onUnexpected)(const QString&)) {
    g_onUnexpected = onUnexpected;
    qInstallMessageHandler(handler);
}

QStringList takeQtMessages() {
    std::lock_guard lock(g_mutex);
    QStringList messages;
    // Swapping under the lock empties the log in the same step, so no message is lost or returned
    // twice.
    messages.swap(g_messages);
    return messages;
}

bool sawQtMessage(const QString& text) {
    std::lock_guard lock(g_mutex);
    for (const QString& message : g_messages) {
        if (message.contains(text)) {
            return true;
        }
    }
    return false;
}

ScopedExpectedWarning::ScopedExpectedWarning(QString text) : m_text(std::move(text)) {
    std::lock_guard lock(g_mutex);
    g_expected[m_text] = 0;
}

ScopedExpectedWarning::~ScopedExpectedWarning() {
    std::lock_guard lock(g_mutex);
    g_expected.erase(m_text);
}

int ScopedExpectedWarning::seen() const {
    std::lock_guard lock(g_mutex);
    const auto it = g_expected.find(m_text);
    return it == g_expected.end() ? 0 : it->second;
}

}  // namespace wq::test
