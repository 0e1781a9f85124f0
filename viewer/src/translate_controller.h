// `TranslateController`: the process-wide translator through which QML switches the language of
// every qsTr text at run time.
#pragma once

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QTranslator;

class TranslateController : public QObject {
    Q_OBJECT

public:
    enum Language { English = 0, Chinese = 1, Japanese = 2, French = 3 };
    Q_ENUM(Language)

    // The single controller, created on the first call with `engine`. A later call adopts its
    // engine only when the one held before has been destroyed.
    static TranslateController* instance(QQmlEngine* engine);

    // Loads the catalogue of `lan` (none for English or an unknown value) and re-evaluates every
    // binding of the engine, so translated texts change at once.
    Q_INVOKABLE void loadLanguage(Language lan);

private:
    explicit TranslateController(QQmlEngine* engine);
    ~TranslateController() override;

    QPointer<QQmlEngine> m_engine;
    QTranslator* m_translator = nullptr;
};
