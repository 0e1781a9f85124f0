<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>BusyLogo</name>
    <message>
        <location filename="../BusyLogo.qml" line="58"/>
        <source>Looking for Nembra camera</source>
        <translation>正在查找 Nembra 相机</translation>
    </message>
</context>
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
    <name>CameraView</name>
    <message>
        <location filename="../CameraView.qml" line="292"/>
        <source>Save image to: </source>
        <translation>图像保存到: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="537"/>
        <source>UUID: </source>
        <translation>UUID: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="542"/>
        <source>Preset: </source>
        <translation>预设: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="553"/>
        <source> Save </source>
        <translation> 保存 </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="558"/>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="579"/>
        <source>IMU Mode</source>
        <translation>IMU 模式</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="611"/>
        <source>Auto Exposure</source>
        <translation>自动曝光</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="615"/>
        <source>Gain:</source>
        <translation>增益:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="623"/>
        <source>Brightness:</source>
        <translation>亮度:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="631"/>
        <source>UVC Mode</source>
        <translation>UVC 模式</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="663"/>
        <source>If you want to turn on slam, please set the stereo resolution to VGA!</source>
        <translation>如需开启 SLAM，请将双目分辨率设为 VGA！</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="669"/>
        <source>Record Time:</source>
        <translation>记录时长:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="681"/>
        <source>Online loop closure</source>
        <translation>在线回环检测</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="692"/>
        <source>Multi-view display Slam</source>
        <translation>SLAM 多视图显示</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="700"/>
        <source>Planes source:</source>
        <translation>平面来源:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="715"/>
        <source>Clear planes</source>
        <translation>清除平面</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="755"/>
        <location filename="../CameraView.qml" line="986"/>
        <source>Show depth:</source>
        <translation>显示深度:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="761"/>
        <location filename="../CameraView.qml" line="983"/>
        <source>AVG PX:</source>
        <translation>平均像素:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="764"/>
        <location filename="../CameraView.qml" line="987"/>
        <source>Color Scheme:</source>
        <translation>配色方案:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="774"/>
        <source>Maximal distance:</source>
        <translation>最大距离:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="783"/>
        <source>Minimum distance:</source>
        <translation>最小距离:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="793"/>
        <location filename="../CameraView.qml" line="920"/>
        <source>Framerate:</source>
        <translation>帧率:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="806"/>
        <source>Distance Mode:</source>
        <translation>距离模式:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="816"/>
        <source>Frequency</source>
        <translation>频率</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="825"/>
        <location filename="../CameraView.qml" line="897"/>
        <source>Resolution: </source>
        <translation>分辨率: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="834"/>
        <source>FPS: </source>
        <translation>帧率: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="843"/>
        <source>Tof Mode: </source>
        <translation>ToF 模式: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="869"/>
        <source>Tof gamma:</source>
        <translation>ToF 伽马:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="908"/>
        <source>RGB MODE:</source>
        <translation>RGB 模式:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="913"/>
        <source>Focal Distance:</source>
        <translation>焦距:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="982"/>
        <source>Dewarp:</source>
        <translation>去畸变:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="984"/>
        <source>Depth:</source>
        <translation>深度:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="985"/>
        <source>Fillholes:</source>
        <translation>填补空洞:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="996"/>
        <source>Resolution:     </source>
        <translation>分辨率:     </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1006"/>
        <source>Zoom [%]</source>
        <translation>缩放 [%]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1008"/>
        <source>baseline [mm]</source>
        <translation>基线 [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1010"/>
        <source>FOV [px]</source>
        <translation>视场 [px]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1012"/>
        <source>Confidence [px]</source>
        <translation>置信度 [px]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1014"/>
        <source>Mode</source>
        <translation>模式</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1016"/>
        <source>Max Distance[mm]</source>
        <translation>最大距离 [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1018"/>
        <source>Min Distance[mm]</source>
        <translation>最小距离 [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1021"/>
        <source>Hole size</source>
        <translation>空洞大小</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1023"/>
        <source>Hole min</source>
        <translation>空洞最小值</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1025"/>
        <source>Hole max</source>
        <translation>空洞最大值</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1027"/>
        <source>AVG PX Width</source>
        <translation>平均像素宽度</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1029"/>
        <source>AVG PX Height</source>
        <translation>平均像素高度</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1055"/>
        <source>Enable Sync</source>
        <translation>启用同步</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1062"/>
        <source>Enable CNN</source>
        <translation>启用 CNN</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1080"/>
        <source>CNN Source:</source>
        <translation>CNN 来源:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1093"/>
        <source>Menu Auto Close</source>
        <translation>菜单自动关闭</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1096"/>
        <source>CNN model descriptor</source>
        <translation>CNN 模型描述文件</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1109"/>
        <source>CNN model</source>
        <translation>CNN 模型</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1122"/>
        <source>Edge Prediction</source>
        <translation>设备端预测</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1130"/>
        <source>Language</source>
        <translation>语言</translation>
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
    <name>DisplayItem</name>
    <message>
        <location filename="../DisplayItem.qml" line="77"/>
        <source>Save image</source>
        <translation>保存图像</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="95"/>
        <source>Stop recording video</source>
        <translation>停止录制视频</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="95"/>
        <source>Record video</source>
        <translation>录制视频</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="126"/>
        <source>Save path</source>
        <translation>保存轨迹</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="147"/>
        <source>Maximize this Sensor</source>
        <translation>最大化此传感器</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="156"/>
        <source>Stop this Sensor</source>
        <translation>停止此传感器</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="171"/>
        <source>Recording video:</source>
        <translation>正在录制视频:</translation>
    </message>
</context>
<context>
    <name>EyetrackingView</name>
    <message>
        <location filename="../EyetrackingView.qml" line="58"/>
        <source>manual</source>
        <translation>手动</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="72"/>
        <source>auto</source>
        <translation>自动</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="75"/>
        <source>Exposure Gain</source>
        <translation>曝光增益</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="87"/>
        <source>Exposure Time [0.1ms]</source>
        <translation>曝光时间 [0.1ms]</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="107"/>
        <source>Right</source>
        <translation>右</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="107"/>
        <source>Left</source>
        <translation>左</translation>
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
    <name>ImuView</name>
    <message>
        <location filename="../ImuView.qml" line="70"/>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <location filename="../ImuView.qml" line="85"/>
        <source>IMU Mode</source>
        <translation>IMU 模式</translation>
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
        <location filename="../../src/replay_source.cpp" line="109"/>
        <source>Cannot replay %1: it holds the SLAM library&apos;s session recording but no %2; wq-euroc2rec EUROC_DIR OUT_DIR writes both forms into OUT_DIR</source>
        <translation>无法回放 %1：其中有 SLAM 库的会话记录，但没有 %2；wq-euroc2rec EUROC_DIR OUT_DIR 会将两种格式都写入 OUT_DIR</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="113"/>
        <source>Cannot replay %1: there is no %2 (a recording holds calibration.bin, imu.bin and fisheye_images.bin; wq-euroc2rec makes one from a EuRoC folder)</source>
        <translation>无法回放 %1：缺少 %2（记录包含 calibration.bin、imu.bin 和 fisheye_images.bin；wq-euroc2rec 可由 EuRoC 文件夹生成）</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="156"/>
        <source>The replay of %1 stopped at byte %2: %3</source>
        <translation>%1 的回放在第 %2 字节处停止：%3</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="188"/>
        <source>Replay recording</source>
        <translation>回放录制</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: there is no such folder</source>
        <translation>无法回放 %1：该文件夹不存在</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 is empty</source>
        <translation>%1 为空</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 does not read at byte 0: its header is damaged</source>
        <translation>%1 在第 0 字节处无法读取：文件头已损坏</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 ends at byte %2, before its index at byte %3: it was cut short</source>
        <translation>%1 在第 %2 字节处结束，早于第 %3 字节处的索引：文件被截断</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 does not read at byte %2: its index is damaged</source>
        <translation>%1 在第 %2 字节处无法读取：索引已损坏</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: the IMU recording did not load: %2</source>
        <translation>无法回放 %1：IMU 录制未能加载：%2</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: the calibration did not load from %2 (%3 bytes): it is cut short or not a device calibration</source>
        <translation>无法回放 %1：未能从 %2（%3 字节）加载标定：文件被截断或不是设备标定</translation>
    </message>
</context>
<context>
    <name>RgbView</name>
    <message>
        <location filename="../RgbView.qml" line="85"/>
        <source>Framerate:</source>
        <translation>帧率:</translation>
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
    <name>SgbmView</name>
    <message>
        <location filename="../SgbmView.qml" line="113"/>
        <source>Dewarp:</source>
        <translation>去畸变:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="115"/>
        <source>AVG PX:</source>
        <translation>平均像素:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="117"/>
        <source>Depth:</source>
        <translation>深度:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="119"/>
        <source>Fillholes:</source>
        <translation>填补空洞:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="121"/>
        <source>Show depth:</source>
        <translation>显示深度:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="123"/>
        <source>Resolution:</source>
        <translation>分辨率:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="125"/>
        <source>Zoom [%]</source>
        <translation>缩放 [%]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="128"/>
        <source>baseline [mm]</source>
        <translation>基线 [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="131"/>
        <source>FOV [px]</source>
        <translation>视场 [px]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="134"/>
        <source>Confidence [px]</source>
        <translation>置信度 [px]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="137"/>
        <source>Mode</source>
        <translation>模式</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="139"/>
        <source>Max Distance[mm]</source>
        <translation>最大距离 [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="142"/>
        <source>Min Distance[mm]</source>
        <translation>最小距离 [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="145"/>
        <source>Hole size</source>
        <translation>空洞大小</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="148"/>
        <source>Hole min</source>
        <translation>空洞最小值</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="151"/>
        <source>Hole max</source>
        <translation>空洞最大值</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="154"/>
        <source>AVG PX Width</source>
        <translation>平均像素宽度</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="157"/>
        <source>AVG PX Height</source>
        <translation>平均像素高度</translation>
    </message>
</context>
<context>
    <name>SlamView</name>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Edge</source>
        <translation>设备端</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Mixed</source>
        <translation>混合</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Both</source>
        <translation>两者</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="302"/>
        <source>Lost</source>
        <translation>丢失</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="304"/>
        <source>Position (m):</source>
        <translation>位置 (m):</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="312"/>
        <source>Orientation (deg):</source>
        <translation>姿态 (度):</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="322"/>
        <source>Distance:</source>
        <translation>距离:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="326"/>
        <source>Points:</source>
        <translation>点数:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="331"/>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="332"/>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="334"/>
        <source>Free view</source>
        <translation>自由视角</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="335"/>
        <source>Map</source>
        <translation>地图</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="336"/>
        <source>Planes</source>
        <translation>平面</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="351"/>
        <location filename="../SlamView.qml" line="416"/>
        <source>SLAM mode:</source>
        <translation>SLAM 模式:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="355"/>
        <location filename="../SlamView.qml" line="417"/>
        <source>Loop Closure</source>
        <translation>回环检测</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="355"/>
        <source>Visual Odometry</source>
        <translation>视觉里程计</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="363"/>
        <source>Create map</source>
        <translation>创建地图</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="363"/>
        <source>Save map</source>
        <translation>保存地图</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="366"/>
        <source>Create map and switch to visual odometry</source>
        <translation>创建地图并切换到视觉里程计</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="367"/>
        <source>Save map and swicth to loop closure,map path=</source>
        <translation>保存地图并切换到回环检测，地图路径=</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="374"/>
        <source>Save map successful</source>
        <translation>地图保存成功</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="378"/>
        <source>Create map successful</source>
        <translation>地图创建成功</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="384"/>
        <source>Stop Load Map</source>
        <translation>停止加载地图</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="384"/>
        <source>Load map</source>
        <translation>加载地图</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="387"/>
        <source>Stop load map and switch to visual odometry</source>
        <translation>停止加载地图并切换到视觉里程计</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="388"/>
        <source>Load map and switch to loop closure, map path=</source>
        <translation>加载地图并切换到回环检测，地图路径=</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="395"/>
        <source>Load map successful</source>
        <translation>地图加载成功</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="397"/>
        <source>Load map fail</source>
        <translation>地图加载失败</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="402"/>
        <source>Stop load map successful</source>
        <translation>已停止加载地图</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="411"/>
        <source>localized:  </source>
        <translation>已定位:  </translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="418"/>
        <source>VIO</source>
        <translation>VIO</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="425"/>
        <source>Planes source:</source>
        <translation>平面来源:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Host - TOF</source>
        <translation>主机 - ToF</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Host - Stereo</source>
        <translation>主机 - 双目</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Edge - TOF</source>
        <translation>设备端 - ToF</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Edge - Stereo</source>
        <translation>设备端 - 双目</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="431"/>
        <source>Clear planes</source>
        <translation>清除平面</translation>
    </message>
</context>
<context>
    <name>StereoView</name>
    <message>
        <location filename="../StereoView.qml" line="189"/>
        <source>Auto Exposure</source>
        <translation>自动曝光</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="193"/>
        <source>Gain:</source>
        <translation>增益:</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="200"/>
        <source>Brightness:</source>
        <translation>亮度:</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="214"/>
        <source>UVC Mode</source>
        <translation>UVC 模式</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="228"/>
        <source>Resolution:</source>
        <translation>分辨率:</translation>
    </message>
</context>
<context>
    <name>StreamFlipButton</name>
    <message>
        <location filename="../StreamFlipButton.qml" line="19"/>
        <source>Vertical flip</source>
        <translation>垂直翻转</translation>
    </message>
    <message>
        <location filename="../StreamFlipButton.qml" line="19"/>
        <source>Horizontal flip</source>
        <translation>水平翻转</translation>
    </message>
</context>
<context>
    <name>Tof3DView</name>
    <message>
        <location filename="../Tof3DView.qml" line="64"/>
        <source>Edge</source>
        <translation>设备端</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="74"/>
        <source>Mixed</source>
        <translation>混合</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="78"/>
        <source>Use RGB</source>
        <translation>使用 RGB</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="86"/>
        <source>Free view</source>
        <translation>自由视角</translation>
    </message>
</context>
<context>
    <name>TofView</name>
    <message>
        <location filename="../TofView.qml" line="140"/>
        <source>Colorize</source>
        <translation>着色</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="143"/>
        <source>Maximal distance:</source>
        <translation>最大距离:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="149"/>
        <source>Minimum distance:</source>
        <translation>最小距离:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="155"/>
        <source>Framerate:</source>
        <translation>帧率:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="178"/>
        <source>Frequency</source>
        <translation>频率</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="183"/>
        <source>Resolution: </source>
        <translation>分辨率: </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="188"/>
        <source>FPS: </source>
        <translation>帧率: </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="194"/>
        <source>SonyTofMode: </source>
        <translation>Sony ToF 模式: </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="201"/>
        <source>Show depth:</source>
        <translation>显示深度:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="203"/>
        <source>AVG PX:</source>
        <translation>平均像素:</translation>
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
        <location filename="../main.qml" line="58"/>
        <source>Menu List</source>
        <translation>菜单列表</translation>
    </message>
    <message>
        <location filename="../main.qml" line="130"/>
        <location filename="../main.qml" line="223"/>
        <source>Replay recording…</source>
        <translation>回放录制…</translation>
    </message>
    <message>
        <location filename="../main.qml" line="155"/>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <location filename="../main.qml" line="179"/>
        <source>Documentation</source>
        <translation>文档</translation>
    </message>
    <message>
        <location filename="../main.qml" line="217"/>
        <source>No device: plug one in, or replay a recording.</source>
        <translation>没有设备：请插入设备，或回放录制。</translation>
    </message>
    <message>
        <location filename="../main.qml" line="267"/>
        <source>WQSDK version: </source>
        <translation>WQSDK 版本：</translation>
    </message>
    <message>
        <location filename="../main.qml" line="268"/>
        <source>Viewer version: </source>
        <translation>查看器版本：</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="117"/>
        <source>Show console</source>
        <translation>显示控制台</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="120"/>
        <source>Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]</source>
        <translation>调试级别 [debug=1, info=2, warn=3, err=4, critical=5, off=6]</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="123"/>
        <source>advanced</source>
        <translation>高级</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="126"/>
        <source>Replay the recording in folder DIR</source>
        <translation>回放文件夹 DIR 中的录制</translation>
    </message>
    <message>
        <location filename="../main.qml" line="0"/>
        <source>Hide this message</source>
        <translation>隐藏此消息</translation>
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
