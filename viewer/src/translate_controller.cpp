#include "viewer/src/translate_controller.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTranslator>

TranslateController* TranslateController::instance(QQmlEngine* engine) {
    // Lives until process exit; QCoreApplication owns nothing of it, so it outlives every engine.
    static TranslateController* controller = new TranslateController(engine);
    if (!controller->m_engine && engine) {
        controller->m_engine = engine;
    }
    return controller;
}

TranslateController::TranslateController(QQmlEngine* engine)
    : m_engine(engine), m_translator(new QTranslator(this)) {
    QCoreApplication::installTranslator(m_translator);
}

TranslateController::~TranslateController() = default;

void TranslateController::loadLanguage(Language lan) {
    QString file;
    switch (lan) {
    case Chinese: file = QStringLiteral(":/viewer_zh_CN.qm"); break;
    case Japanese: file = QStringLiteral(":/viewer_ja_JP.qm"); break;
    case French: file = QStringLiteral(":/viewer_fr_FR.qm"); break;
    default: break;
    }
    // A QTranslator drops the catalogue it held before each load, also when the load fails.
    (void)m_translator->load(file);
    if (file.isEmpty()) {
        (void)m_translator->load(QString());
    }
    if (m_engine) {
        m_engine->retranslate();
    }
}
