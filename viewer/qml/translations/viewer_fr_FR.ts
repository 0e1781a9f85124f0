<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>CalibrationDialog</name>
    <message>
        <location filename="../CalibrationDialog.qml" line="20"/>
        <source>Calibration info</source>
        <translation>Étalonnage</translation>
    </message>
</context>
<context>
    <name>CalibrationDisplay</name>
    <message>
        <location filename="../CalibrationDisplay.qml" line="19"/>
        <source>Translation</source>
        <translation>Translation</translation>
    </message>
    <message>
        <location filename="../CalibrationDisplay.qml" line="31"/>
        <source>Rotation</source>
        <translation>Rotation</translation>
    </message>
</context>
<context>
    <name>CopyButton</name>
    <message>
        <location filename="../CopyButton.qml" line="17"/>
        <source>Copied</source>
        <translation>Copié</translation>
    </message>
</context>
<context>
    <name>HidView</name>
    <message>
        <location filename="../HidView.qml" line="49"/>
        <source>Received Data</source>
        <translation>Données reçues</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="71"/>
        <source>Clear</source>
        <translation>Effacer</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="77"/>
        <source>Glass Log</source>
        <translation>Journal de l'appareil</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="81"/>
        <source>Send Data</source>
        <translation>Données à envoyer</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="103"/>
        <source>Send</source>
        <translation>Envoyer</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="109"/>
        <source>Repeat Send</source>
        <translation>Répéter l'envoi</translation>
    </message>
</context>
<context>
    <name>InfoDialog</name>
    <message>
        <location filename="../InfoDialog.qml" line="19"/>
        <source>Firmware Version</source>
        <translation>Version du micrologiciel</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="19"/>
        <source>hardware Version</source>
        <translation>Version du matériel</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="20"/>
        <source>uuid</source>
        <translation>uuid</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="50"/>
        <source>Info</source>
        <translation>Informations</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="63"/>
        <source>Viewer version: </source>
        <translation>Version de la visionneuse : </translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="64"/>
        <source>WQSDK version: </source>
        <translation>Version de WQSDK : </translation>
    </message>
</context>
<context>
    <name>ReplaySource</name>
    <message>
        <location filename="../../src/replay_source.cpp" line="91"/>
        <source>Replay recording</source>
        <translation>Rejouer un enregistrement</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <location filename="../SettingsView.qml" line="24"/>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="45"/>
        <source>Enable Sync</source>
        <translation>Activer la synchronisation</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="53"/>
        <source>Enable CNN</source>
        <translation>Activer le CNN</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="70"/>
        <source>CNN model descriptor</source>
        <translation>Descripteur du modèle CNN</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="84"/>
        <source>IMU Offset</source>
        <translation>Décalage de l'IMU</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="98"/>
        <source>Edge Prediction</source>
        <translation>Prédiction embarquée</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="112"/>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
</context>
<context>
    <name>VersionDialog</name>
    <message>
        <location filename="../VersionDialog.qml" line="14"/>
        <source>Device version</source>
        <translation>Version de l'appareil</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../main.qml" line="64"/>
        <source>Menu List</source>
        <translation>Menu</translation>
    </message>
    <message>
        <location filename="../main.qml" line="132"/>
        <location filename="../main.qml" line="231"/>
        <source>Replay recording…</source>
        <translation>Rejouer un enregistrement…</translation>
    </message>
    <message>
        <location filename="../main.qml" line="157"/>
        <source>Info</source>
        <translation>Informations</translation>
    </message>
    <message>
        <location filename="../main.qml" line="179"/>
        <source>Documentation</source>
        <translation>Documentation</translation>
    </message>
    <message>
        <location filename="../main.qml" line="225"/>
        <source>No device: plug one in, or replay a recording.</source>
        <translation>Aucun appareil : branchez-en un ou rejouez un enregistrement.</translation>
    </message>
    <message>
        <location filename="../main.qml" line="275"/>
        <source>WQSDK version: </source>
        <translation>Version de WQSDK : </translation>
    </message>
    <message>
        <location filename="../main.qml" line="276"/>
        <source>Viewer version: </source>
        <translation>Version de la visionneuse : </translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="107"/>
        <source>Show console</source>
        <translation>Afficher la console</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="110"/>
        <source>Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]</source>
        <translation>Niveau de débogage [debug=1, info=2, warn=3, err=4, critical=5, off=6]</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="113"/>
        <source>advanced</source>
        <translation>avancé</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="116"/>
        <source>Replay the recording in folder DIR</source>
        <translation>Rejouer l'enregistrement du dossier DIR</translation>
    </message>
</context>
<context>
    <name>start</name>
    <message>
        <location filename="../start.qml" line="14"/>
        <source>WQSDK Viewer</source>
        <translation>Visionneuse WQSDK</translation>
    </message>
</context>
</TS>
