<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CalibrationDialog</name>
    <message>
        <location filename="../CalibrationDialog.qml" line="20"/>
        <source>Calibration info</source>
        <translation>标定信息</translation>
    </message>
</context>
<context>
    <name>CalibrationDisplay</name>
    <message>
        <location filename="../CalibrationDisplay.qml" line="19"/>
        <source>Translation</source>
        <translation>平移</translation>
    </message>
    <message>
        <location filename="../CalibrationDisplay.qml" line="31"/>
        <source>Rotation</source>
        <translation>旋转</translation>
    </message>
</context>
<context>
    <name>CopyButton</name>
    <message>
        <location filename="../CopyButton.qml" line="17"/>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
</context>
<context>
    <name>HidView</name>
    <message>
        <location filename="../HidView.qml" line="49"/>
        <source>Received Data</source>
        <translation>接收数据</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="71"/>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="77"/>
        <source>Glass Log</source>
        <translation>设备日志</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="81"/>
        <source>Send Data</source>
        <translation>发送数据</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="103"/>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <location filename="../HidView.qml" line="109"/>
        <source>Repeat Send</source>
        <translation>重复发送</translation>
    </message>
</context>
<context>
    <name>InfoDialog</name>
    <message>
        <location filename="../InfoDialog.qml" line="19"/>
        <source>Firmware Version</source>
        <translation>固件版本</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="19"/>
        <source>hardware Version</source>
        <translation>硬件版本</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="20"/>
        <source>uuid</source>
        <translation>uuid</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="50"/>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="63"/>
        <source>Viewer version: </source>
        <translation>查看器版本：</translation>
    </message>
    <message>
        <location filename="../InfoDialog.qml" line="64"/>
        <source>WQSDK version: </source>
        <translation>WQSDK 版本：</translation>
    </message>
</context>
<context>
    <name>ReplaySource</name>
    <message>
        <location filename="../../src/replay_source.cpp" line="91"/>
        <source>Replay recording</source>
        <translation>回放录制</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <location filename="../SettingsView.qml" line="24"/>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="45"/>
        <source>Enable Sync</source>
        <translation>启用同步</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="53"/>
        <source>Enable CNN</source>
        <translation>启用 CNN</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="70"/>
        <source>CNN model descriptor</source>
        <translation>CNN 模型描述文件</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="84"/>
        <source>IMU Offset</source>
        <translation>IMU 偏移</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="98"/>
        <source>Edge Prediction</source>
        <translation>边缘预测</translation>
    </message>
    <message>
        <location filename="../SettingsView.qml" line="112"/>
        <source>Language</source>
        <translation>语言</translation>
    </message>
</context>
<context>
    <name>VersionDialog</name>
    <message>
        <location filename="../VersionDialog.qml" line="14"/>
        <source>Device version</source>
        <translation>设备版本</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../main.qml" line="64"/>
        <source>Menu List</source>
        <translation>菜单列表</translation>
    </message>
    <message>
        <location filename="../main.qml" line="132"/>
        <location filename="../main.qml" line="231"/>
        <source>Replay recording…</source>
        <translation>回放录制…</translation>
    </message>
    <message>
        <location filename="../main.qml" line="157"/>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <location filename="../main.qml" line="179"/>
        <source>Documentation</source>
        <translation>文档</translation>
    </message>
    <message>
        <location filename="../main.qml" line="225"/>
        <source>No device: plug one in, or replay a recording.</source>
        <translation>没有设备：请插入设备，或回放录制。</translation>
    </message>
    <message>
        <location filename="../main.qml" line="275"/>
        <source>WQSDK version: </source>
        <translation>WQSDK 版本：</translation>
    </message>
    <message>
        <location filename="../main.qml" line="276"/>
        <source>Viewer version: </source>
        <translation>查看器版本：</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="107"/>
        <source>Show console</source>
        <translation>显示控制台</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="110"/>
        <source>Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]</source>
        <translation>调试级别 [debug=1, info=2, warn=3, err=4, critical=5, off=6]</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="113"/>
        <source>advanced</source>
        <translation>高级</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="116"/>
        <source>Replay the recording in folder DIR</source>
        <translation>回放文件夹 DIR 中的录制</translation>
    </message>
</context>
<context>
    <name>start</name>
    <message>
        <location filename="../start.qml" line="14"/>
        <source>WQSDK Viewer</source>
        <translation>WQSDK 查看器</translation>
    </message>
</context>
</TS>
