<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BusyLogo</name>
    <message>
        <location filename="../BusyLogo.qml" line="58"/>
        <source>Looking for Nembra camera</source>
        <translation>Nembra カメラを検索中</translation>
    </message>
</context>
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
    <name>CameraView</name>
    <message>
        <location filename="../CameraView.qml" line="292"/>
        <source>Save image to: </source>
        <translation>画像の保存先: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="537"/>
        <source>UUID: </source>
        <translation>UUID: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="542"/>
        <source>Preset: </source>
        <translation>プリセット: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="553"/>
        <source> Save </source>
        <translation> 保存 </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="558"/>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="579"/>
        <source>IMU Mode</source>
        <translation>IMU モード</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="611"/>
        <source>Auto Exposure</source>
        <translation>自動露出</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="615"/>
        <source>Gain:</source>
        <translation>ゲイン:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="623"/>
        <source>Brightness:</source>
        <translation>明るさ:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="631"/>
        <source>UVC Mode</source>
        <translation>UVC モード</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="663"/>
        <source>If you want to turn on slam, please set the stereo resolution to VGA!</source>
        <translation>SLAM をオンにするには、ステレオ解像度を VGA に設定してください!</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="669"/>
        <source>Record Time:</source>
        <translation>記録時間:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="681"/>
        <source>Online loop closure</source>
        <translation>オンラインループクロージャ</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="692"/>
        <source>Multi-view display Slam</source>
        <translation>SLAM マルチビュー表示</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="700"/>
        <source>Planes source:</source>
        <translation>平面のソース:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="715"/>
        <source>Clear planes</source>
        <translation>平面を消去</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="755"/>
        <location filename="../CameraView.qml" line="986"/>
        <source>Show depth:</source>
        <translation>深度を表示:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="761"/>
        <location filename="../CameraView.qml" line="983"/>
        <source>AVG PX:</source>
        <translation>平均 PX:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="764"/>
        <location filename="../CameraView.qml" line="987"/>
        <source>Color Scheme:</source>
        <translation>カラースキーム:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="774"/>
        <source>Maximal distance:</source>
        <translation>最大距離:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="783"/>
        <source>Minimum distance:</source>
        <translation>最小距離:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="793"/>
        <location filename="../CameraView.qml" line="920"/>
        <source>Framerate:</source>
        <translation>フレームレート:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="806"/>
        <source>Distance Mode:</source>
        <translation>距離モード:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="816"/>
        <source>Frequency</source>
        <translation>周波数</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="825"/>
        <location filename="../CameraView.qml" line="897"/>
        <source>Resolution: </source>
        <translation>解像度: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="834"/>
        <source>FPS: </source>
        <translation>FPS: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="843"/>
        <source>Tof Mode: </source>
        <translation>ToF モード: </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="869"/>
        <source>Tof gamma:</source>
        <translation>ToF ガンマ:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="908"/>
        <source>RGB MODE:</source>
        <translation>RGB モード:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="913"/>
        <source>Focal Distance:</source>
        <translation>焦点距離:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="982"/>
        <source>Dewarp:</source>
        <translation>歪み補正:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="984"/>
        <source>Depth:</source>
        <translation>深度:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="985"/>
        <source>Fillholes:</source>
        <translation>穴埋め:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="996"/>
        <source>Resolution:     </source>
        <translation>解像度:     </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1006"/>
        <source>Zoom [%]</source>
        <translation>ズーム [%]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1008"/>
        <source>baseline [mm]</source>
        <translation>基線長 [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1010"/>
        <source>FOV [px]</source>
        <translation>視野 [px]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1012"/>
        <source>Confidence [px]</source>
        <translation>信頼度 [px]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1014"/>
        <source>Mode</source>
        <translation>モード</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1016"/>
        <source>Max Distance[mm]</source>
        <translation>最大距離 [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1018"/>
        <source>Min Distance[mm]</source>
        <translation>最小距離 [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1021"/>
        <source>Hole size</source>
        <translation>穴のサイズ</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1023"/>
        <source>Hole min</source>
        <translation>穴の最小</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1025"/>
        <source>Hole max</source>
        <translation>穴の最大</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1027"/>
        <source>AVG PX Width</source>
        <translation>平均 PX 幅</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1029"/>
        <source>AVG PX Height</source>
        <translation>平均 PX 高さ</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1055"/>
        <source>Enable Sync</source>
        <translation>同期を有効化</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1062"/>
        <source>Enable CNN</source>
        <translation>CNN を有効化</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1080"/>
        <source>CNN Source:</source>
        <translation>CNN ソース:</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1093"/>
        <source>Menu Auto Close</source>
        <translation>メニューを自動で閉じる</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1096"/>
        <source>CNN model descriptor</source>
        <translation>CNN モデル記述子</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1109"/>
        <source>CNN model</source>
        <translation>CNN モデル</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1122"/>
        <source>Edge Prediction</source>
        <translation>エッジ予測</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1130"/>
        <source>Language</source>
        <translation>言語</translation>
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
    <name>DisplayItem</name>
    <message>
        <location filename="../DisplayItem.qml" line="77"/>
        <source>Save image</source>
        <translation>画像を保存</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="95"/>
        <source>Stop recording video</source>
        <translation>ビデオ録画を停止</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="95"/>
        <source>Record video</source>
        <translation>ビデオを録画</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="126"/>
        <source>Save path</source>
        <translation>軌跡を保存</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="147"/>
        <source>Maximize this Sensor</source>
        <translation>このセンサーを最大化</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="156"/>
        <source>Stop this Sensor</source>
        <translation>このセンサーを停止</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="171"/>
        <source>Recording video:</source>
        <translation>ビデオ録画中:</translation>
    </message>
</context>
<context>
    <name>EyetrackingView</name>
    <message>
        <location filename="../EyetrackingView.qml" line="58"/>
        <source>manual</source>
        <translation>手動</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="72"/>
        <source>auto</source>
        <translation>自動</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="75"/>
        <source>Exposure Gain</source>
        <translation>露出ゲイン</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="87"/>
        <source>Exposure Time [0.1ms]</source>
        <translation>露出時間 [0.1ms]</translation>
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
    <name>ImuView</name>
    <message>
        <location filename="../ImuView.qml" line="70"/>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <location filename="../ImuView.qml" line="85"/>
        <source>IMU Mode</source>
        <translation>IMU モード</translation>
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
        <location filename="../../src/replay_source.cpp" line="109"/>
        <source>Cannot replay %1: it holds the SLAM library&apos;s session recording but no %2; wq-euroc2rec EUROC_DIR OUT_DIR writes both forms into OUT_DIR</source>
        <translation>%1 を再生できません: SLAM ライブラリのセッション記録はありますが %2 がありません。wq-euroc2rec EUROC_DIR OUT_DIR で両方の形式を OUT_DIR に書き出せます</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="113"/>
        <source>Cannot replay %1: there is no %2 (a recording holds calibration.bin, imu.bin and fisheye_images.bin; wq-euroc2rec makes one from a EuRoC folder)</source>
        <translation>%1 を再生できません: %2 がありません (記録には calibration.bin、imu.bin、fisheye_images.bin が含まれます。wq-euroc2rec で EuRoC フォルダから作成できます)</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="156"/>
        <source>The replay of %1 stopped at byte %2: %3</source>
        <translation>%1 の再生はバイト %2 で停止しました: %3</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="188"/>
        <source>Replay recording</source>
        <translation>記録を再生</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: there is no such folder</source>
        <translation>%1 を再生できません: そのフォルダーはありません</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 is empty</source>
        <translation>%1 は空です</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 does not read at byte 0: its header is damaged</source>
        <translation>%1 はバイト 0 で読み取れません: ヘッダーが壊れています</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 ends at byte %2, before its index at byte %3: it was cut short</source>
        <translation>%1 はバイト %2 で終わり、バイト %3 の索引より前です: 途中で切れています</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 does not read at byte %2: its index is damaged</source>
        <translation>%1 はバイト %2 で読み取れません: 索引が壊れています</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: the IMU recording did not load: %2</source>
        <translation>%1 を再生できません: IMU 記録を読み込めませんでした: %2</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: the calibration did not load from %2 (%3 bytes): it is cut short or not a device calibration</source>
        <translation>%1 を再生できません: %2 (%3 バイト) からキャリブレーションを読み込めませんでした: 途中で切れているか、デバイスのキャリブレーションではありません</translation>
    </message>
</context>
<context>
    <name>RgbView</name>
    <message>
        <location filename="../RgbView.qml" line="85"/>
        <source>Framerate:</source>
        <translation>フレームレート:</translation>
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
    <name>SgbmView</name>
    <message>
        <location filename="../SgbmView.qml" line="113"/>
        <source>Dewarp:</source>
        <translation>歪み補正:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="115"/>
        <source>AVG PX:</source>
        <translation>平均 PX:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="117"/>
        <source>Depth:</source>
        <translation>深度:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="119"/>
        <source>Fillholes:</source>
        <translation>穴埋め:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="121"/>
        <source>Show depth:</source>
        <translation>深度を表示:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="123"/>
        <source>Resolution:</source>
        <translation>解像度:</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="125"/>
        <source>Zoom [%]</source>
        <translation>ズーム [%]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="128"/>
        <source>baseline [mm]</source>
        <translation>基線長 [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="131"/>
        <source>FOV [px]</source>
        <translation>視野 [px]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="134"/>
        <source>Confidence [px]</source>
        <translation>信頼度 [px]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="137"/>
        <source>Mode</source>
        <translation>モード</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="139"/>
        <source>Max Distance[mm]</source>
        <translation>最大距離 [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="142"/>
        <source>Min Distance[mm]</source>
        <translation>最小距離 [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="145"/>
        <source>Hole size</source>
        <translation>穴のサイズ</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="148"/>
        <source>Hole min</source>
        <translation>穴の最小</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="151"/>
        <source>Hole max</source>
        <translation>穴の最大</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="154"/>
        <source>AVG PX Width</source>
        <translation>平均 PX 幅</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="157"/>
        <source>AVG PX Height</source>
        <translation>平均 PX 高さ</translation>
    </message>
</context>
<context>
    <name>SlamView</name>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Edge</source>
        <translation>エッジ</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Mixed</source>
        <translation>ミックス</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Both</source>
        <translation>両方</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="302"/>
        <source>Lost</source>
        <translation>ロスト</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="304"/>
        <source>Position (m):</source>
        <translation>位置 (m):</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="312"/>
        <source>Orientation (deg):</source>
        <translation>姿勢 (度):</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="322"/>
        <source>Distance:</source>
        <translation>距離:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="326"/>
        <source>Points:</source>
        <translation>点数:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="331"/>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="332"/>
        <source>Reset</source>
        <translation>リセット</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="334"/>
        <source>Free view</source>
        <translation>自由視点</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="335"/>
        <source>Map</source>
        <translation>マップ</translation>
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
        <translation>SLAM モード:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="355"/>
        <location filename="../SlamView.qml" line="417"/>
        <source>Loop Closure</source>
        <translation>ループクロージャ</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="355"/>
        <source>Visual Odometry</source>
        <translation>ビジュアルオドメトリ</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="363"/>
        <source>Create map</source>
        <translation>マップを作成</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="363"/>
        <source>Save map</source>
        <translation>マップを保存</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="366"/>
        <source>Create map and switch to visual odometry</source>
        <translation>マップを作成してビジュアルオドメトリに切り替え</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="367"/>
        <source>Save map and swicth to loop closure,map path=</source>
        <translation>マップを保存してループクロージャに切り替え、マップのパス=</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="374"/>
        <source>Save map successful</source>
        <translation>マップを保存しました</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="378"/>
        <source>Create map successful</source>
        <translation>マップを作成しました</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="384"/>
        <source>Stop Load Map</source>
        <translation>マップの読み込みを停止</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="384"/>
        <source>Load map</source>
        <translation>マップを読み込む</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="387"/>
        <source>Stop load map and switch to visual odometry</source>
        <translation>マップの読み込みを停止してビジュアルオドメトリに切り替え</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="388"/>
        <source>Load map and switch to loop closure, map path=</source>
        <translation>マップを読み込んでループクロージャに切り替え、マップのパス=</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="395"/>
        <source>Load map successful</source>
        <translation>マップを読み込みました</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="397"/>
        <source>Load map fail</source>
        <translation>マップの読み込みに失敗しました</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="402"/>
        <source>Stop load map successful</source>
        <translation>マップの読み込みを停止しました</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="411"/>
        <source>localized:  </source>
        <translation>自己位置推定:  </translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="418"/>
        <source>VIO</source>
        <translation>VIO</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="425"/>
        <source>Planes source:</source>
        <translation>平面のソース:</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Host - TOF</source>
        <translation>ホスト - ToF</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Host - Stereo</source>
        <translation>ホスト - ステレオ</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Edge - TOF</source>
        <translation>エッジ - ToF</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Edge - Stereo</source>
        <translation>エッジ - ステレオ</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="431"/>
        <source>Clear planes</source>
        <translation>平面を消去</translation>
    </message>
</context>
<context>
    <name>StereoView</name>
    <message>
        <location filename="../StereoView.qml" line="189"/>
        <source>Auto Exposure</source>
        <translation>自動露出</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="193"/>
        <source>Gain:</source>
        <translation>ゲイン:</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="200"/>
        <source>Brightness:</source>
        <translation>明るさ:</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="214"/>
        <source>UVC Mode</source>
        <translation>UVC モード</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="228"/>
        <source>Resolution:</source>
        <translation>解像度:</translation>
    </message>
</context>
<context>
    <name>StreamFlipButton</name>
    <message>
        <location filename="../StreamFlipButton.qml" line="19"/>
        <source>Vertical flip</source>
        <translation>上下反転</translation>
    </message>
    <message>
        <location filename="../StreamFlipButton.qml" line="19"/>
        <source>Horizontal flip</source>
        <translation>左右反転</translation>
    </message>
</context>
<context>
    <name>Tof3DView</name>
    <message>
        <location filename="../Tof3DView.qml" line="64"/>
        <source>Edge</source>
        <translation>エッジ</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="74"/>
        <source>Mixed</source>
        <translation>ミックス</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="78"/>
        <source>Use RGB</source>
        <translation>RGB を使用</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="86"/>
        <source>Free view</source>
        <translation>自由視点</translation>
    </message>
</context>
<context>
    <name>TofView</name>
    <message>
        <location filename="../TofView.qml" line="140"/>
        <source>Colorize</source>
        <translation>カラー表示</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="143"/>
        <source>Maximal distance:</source>
        <translation>最大距離:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="149"/>
        <source>Minimum distance:</source>
        <translation>最小距離:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="155"/>
        <source>Framerate:</source>
        <translation>フレームレート:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="178"/>
        <source>Frequency</source>
        <translation>周波数</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="183"/>
        <source>Resolution: </source>
        <translation>解像度: </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="188"/>
        <source>FPS: </source>
        <translation>FPS: </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="194"/>
        <source>SonyTofMode: </source>
        <translation>Sony ToF モード: </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="201"/>
        <source>Show depth:</source>
        <translation>深度を表示:</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="203"/>
        <source>AVG PX:</source>
        <translation>平均 PX:</translation>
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
        <location filename="../main.qml" line="58"/>
        <source>Menu List</source>
        <translation>メニュー</translation>
    </message>
    <message>
        <location filename="../main.qml" line="130"/>
        <location filename="../main.qml" line="223"/>
        <source>Replay recording…</source>
        <translation>記録を再生…</translation>
    </message>
    <message>
        <location filename="../main.qml" line="155"/>
        <source>Info</source>
        <translation>情報</translation>
    </message>
    <message>
        <location filename="../main.qml" line="179"/>
        <source>Documentation</source>
        <translation>ドキュメント</translation>
    </message>
    <message>
        <location filename="../main.qml" line="217"/>
        <source>No device: plug one in, or replay a recording.</source>
        <translation>デバイスがありません：接続するか、記録を再生してください。</translation>
    </message>
    <message>
        <location filename="../main.qml" line="267"/>
        <source>WQSDK version: </source>
        <translation>WQSDK のバージョン：</translation>
    </message>
    <message>
        <location filename="../main.qml" line="268"/>
        <source>Viewer version: </source>
        <translation>ビューアのバージョン：</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="117"/>
        <source>Show console</source>
        <translation>コンソールを表示</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="120"/>
        <source>Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]</source>
        <translation>デバッグレベル [debug=1, info=2, warn=3, err=4, critical=5, off=6]</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="123"/>
        <source>advanced</source>
        <translation>詳細</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="126"/>
        <source>Replay the recording in folder DIR</source>
        <translation>フォルダー DIR の記録を再生</translation>
    </message>
    <message>
        <location filename="../main.qml" line="0"/>
        <source>Hide this message</source>
        <translation>このメッセージを隠す</translation>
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
