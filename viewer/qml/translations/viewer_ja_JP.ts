<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>CalibrationDialog</name>
    <message>
        <location filename="../CalibrationDialog.qml" line="20"/>
        <source>Calibration info</source>
        <translation>キャリブレーション情報</translation>
    </message>
</context>
<context>
    <name>CalibrationDisplay</name>
    <message>
        <location filename="../CalibrationDisplay.qml" line="19"/>
        <source>Translation</source>
        <translation>並進</translation>
    </message>
    <message>
        <location filename="../CalibrationDisplay.qml" line="31"/>
        <source>Rotation</source>
        <translation>回転</translation>
    </message>
</context>
<context>
    <name>CopyButton</name>
    <message>
        <location filename="../CopyButton.qml" line="17"/>
        <source>Copied</source>
        <translation>コピーしました</translation>
    </message>
</context>
<context>
    <name>HidView</name>
    <message>
        <location filename="../HidView.qml" line="49"/>
        <source>Received Data</source>
        <translation>受信データ</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="71"/>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="77"/>
        <source>Glass Log</source>
        <translation>デバイスログ</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="81"/>
        <source>Send Data</source>
        <translation>送信データ</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="103"/>
        <source>Send</source>
        <translation>送信</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="109"/>
        <source>Repeat Send</source>
        <translation>繰り返し送信</translation>
    </message>
</context>
<context>
    <name>InfoDialog</name>
    <message>
        <location filename="../InfoDialog.qml" line="19"/>
        <source>Firmware Version</source>
        <translation>ファームウェアのバージョン</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="19"/>
        <source>hardware Version</source>
        <translation>ハードウェアのバージョン</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="20"/>
        <source>uuid</source>
        <translation>uuid</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="50"/>
        <source>Info</source>
        <translation>情報</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="63"/>
        <source>Viewer version: </source>
        <translation>ビューアのバージョン：</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="64"/>
        <source>WQSDK version: </source>
        <translation>WQSDK のバージョン：</translation>
    </message>
</context>
<context>
    <name>ReplaySource</name>
    <message>
        <location filename="../../src/replay_source.cpp" line="91"/>
        <source>Replay recording</source>
        <translation>記録を再生</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <location filename="../SettingsView.qml" line="24"/>
        <source>Options</source>
        <translation>オプション</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="45"/>
        <source>Enable Sync</source>
        <translation>同期を有効化</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="53"/>
        <source>Enable CNN</source>
        <translation>CNN を有効化</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="70"/>
        <source>CNN model descriptor</source>
        <translation>CNN モデル記述子</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="84"/>
        <source>IMU Offset</source>
        <translation>IMU オフセット</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="98"/>
        <source>Edge Prediction</source>
        <translation>エッジ予測</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="112"/>
        <source>Language</source>
        <translation>言語</translation>
    </message>
</context>
<context>
    <name>VersionDialog</name>
    <message>
        <location filename="../VersionDialog.qml" line="14"/>
        <source>Device version</source>
        <translation>デバイスのバージョン</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../main.qml" line="64"/>
        <source>Menu List</source>
        <translation>メニュー</translation>
    </message>
    <message>
        <location filename="../main.qml" line="132"/>
        <location filename="../main.qml" line="231"/>
        <source>Replay recording…</source>
        <translation>記録を再生…</translation>
    </message>
    <message>
        <location filename="../main.qml" line="157"/>
        <source>Info</source>
        <translation>情報</translation>
    </message>
    <message>
        <location filename="../main.qml" line="179"/>
        <source>Documentation</source>
        <translation>ドキュメント</translation>
    </message>
    <message>
        <location filename="../main.qml" line="225"/>
        <source>No device: plug one in, or replay a recording.</source>
        <translation>デバイスがありません：接続するか、記録を再生してください。</translation>
    </message>
    <message>
        <location filename="../main.qml" line="275"/>
        <source>WQSDK version: </source>
        <translation>WQSDK のバージョン：</translation>
    </message>
    <message>
        <location filename="../main.qml" line="276"/>
        <source>Viewer version: </source>
        <translation>ビューアのバージョン：</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="107"/>
        <source>Show console</source>
        <translation>コンソールを表示</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="110"/>
        <source>Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]</source>
        <translation>デバッグレベル [debug=1, info=2, warn=3, err=4, critical=5, off=6]</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="113"/>
        <source>advanced</source>
        <translation>詳細</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="116"/>
        <source>Replay the recording in folder DIR</source>
        <translation>フォルダー DIR の記録を再生</translation>
    </message>
</context>
<context>
    <name>start</name>
    <message>
        <location filename="../start.qml" line="14"/>
        <source>WQSDK Viewer</source>
        <translation>WQSDK ビューア</translation>
    </message>
</context>
</TS>
