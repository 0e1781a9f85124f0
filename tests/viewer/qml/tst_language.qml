import QtQuick 2.13
import QtTest 1.13
import Nembra.Translate 1.0

// The Language type: its enumeration is usable from QML, but it cannot be instantiated.
TestCase {
    name: "Language"

    function test_enumeration_values() {
        compare(Language.English, 0)
        compare(Language.Chinese, 1)
        compare(Language.Japanese, 2)
        compare(Language.French, 3)
    }

    function test_creating_one_fails_with_the_reason() {
        var created = null
        var error = ""
        try {
            created = Qt.createQmlObject("import Nembra.Translate 1.0; Language {}", this, "language")
        } catch (e) {
            error = e.qmlErrors.length > 0 ? e.qmlErrors[0].message : String(e)
        }
        compare(created, null)
        verify(error.indexOf("can not create TranslateController") >= 0, error)
    }
}
