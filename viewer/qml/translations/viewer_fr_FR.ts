<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>BusyLogo</name>
    <message>
        <location filename="../BusyLogo.qml" line="58"/>
        <source>Looking for Nembra camera</source>
        <translation>Recherche d'une caméra Nembra</translation>
    </message>
</context>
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
    <name>CameraView</name>
    <message>
        <location filename="../CameraView.qml" line="292"/>
        <source>Save image to: </source>
        <translation>Image enregistrée dans : </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="537"/>
        <source>UUID: </source>
        <translation>UUID : </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="542"/>
        <source>Preset: </source>
        <translation>Préréglage : </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="553"/>
        <source> Save </source>
        <translation> Enregistrer </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="558"/>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="579"/>
        <source>IMU Mode</source>
        <translation>Mode IMU</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="611"/>
        <source>Auto Exposure</source>
        <translation>Exposition automatique</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="615"/>
        <source>Gain:</source>
        <translation>Gain :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="623"/>
        <source>Brightness:</source>
        <translation>Luminosité :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="631"/>
        <source>UVC Mode</source>
        <translation>Mode UVC</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="663"/>
        <source>If you want to turn on slam, please set the stereo resolution to VGA!</source>
        <translation>Pour activer le SLAM, réglez la résolution stéréo sur VGA !</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="669"/>
        <source>Record Time:</source>
        <translation>Durée d'enregistrement :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="681"/>
        <source>Online loop closure</source>
        <translation>Fermeture de boucle en ligne</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="692"/>
        <source>Multi-view display Slam</source>
        <translation>Affichage SLAM multivue</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="700"/>
        <source>Planes source:</source>
        <translation>Source des plans :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="715"/>
        <source>Clear planes</source>
        <translation>Effacer les plans</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="755"/>
        <location filename="../CameraView.qml" line="986"/>
        <source>Show depth:</source>
        <translation>Afficher la profondeur :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="761"/>
        <location filename="../CameraView.qml" line="983"/>
        <source>AVG PX:</source>
        <translation>Moy. PX :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="764"/>
        <location filename="../CameraView.qml" line="987"/>
        <source>Color Scheme:</source>
        <translation>Palette de couleurs :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="774"/>
        <source>Maximal distance:</source>
        <translation>Distance maximale :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="783"/>
        <source>Minimum distance:</source>
        <translation>Distance minimale :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="793"/>
        <location filename="../CameraView.qml" line="920"/>
        <source>Framerate:</source>
        <translation>Fréquence d'images :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="806"/>
        <source>Distance Mode:</source>
        <translation>Mode de distance :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="816"/>
        <source>Frequency</source>
        <translation>Fréquence</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="825"/>
        <location filename="../CameraView.qml" line="897"/>
        <source>Resolution: </source>
        <translation>Résolution : </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="834"/>
        <source>FPS: </source>
        <translation>IPS : </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="843"/>
        <source>Tof Mode: </source>
        <translation>Mode ToF : </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="869"/>
        <source>Tof gamma:</source>
        <translation>Gamma ToF :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="908"/>
        <source>RGB MODE:</source>
        <translation>MODE RVB :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="913"/>
        <source>Focal Distance:</source>
        <translation>Distance focale :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="982"/>
        <source>Dewarp:</source>
        <translation>Redressement :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="984"/>
        <source>Depth:</source>
        <translation>Profondeur :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="985"/>
        <source>Fillholes:</source>
        <translation>Combler les trous :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="996"/>
        <source>Resolution:     </source>
        <translation>Résolution :     </translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1006"/>
        <source>Zoom [%]</source>
        <translation>Zoom [%]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1008"/>
        <source>baseline [mm]</source>
        <translation>ligne de base [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1010"/>
        <source>FOV [px]</source>
        <translation>Champ de vision [px]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1012"/>
        <source>Confidence [px]</source>
        <translation>Confiance [px]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1014"/>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1016"/>
        <source>Max Distance[mm]</source>
        <translation>Distance max [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1018"/>
        <source>Min Distance[mm]</source>
        <translation>Distance min [mm]</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1021"/>
        <source>Hole size</source>
        <translation>Taille des trous</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1023"/>
        <source>Hole min</source>
        <translation>Trou min</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1025"/>
        <source>Hole max</source>
        <translation>Trou max</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1027"/>
        <source>AVG PX Width</source>
        <translation>Largeur moy. PX</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1029"/>
        <source>AVG PX Height</source>
        <translation>Hauteur moy. PX</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1055"/>
        <source>Enable Sync</source>
        <translation>Activer la synchronisation</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1062"/>
        <source>Enable CNN</source>
        <translation>Activer le CNN</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1080"/>
        <source>CNN Source:</source>
        <translation>Source du CNN :</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1093"/>
        <source>Menu Auto Close</source>
        <translation>Fermeture automatique du menu</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1096"/>
        <source>CNN model descriptor</source>
        <translation>Descripteur du modèle CNN</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1109"/>
        <source>CNN model</source>
        <translation>Modèle CNN</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1122"/>
        <source>Edge Prediction</source>
        <translation>Prédiction sur l&apos;appareil</translation>
    </message>
    <message>
        <location filename="../CameraView.qml" line="1130"/>
        <source>Language</source>
        <translation>Langue</translation>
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
    <name>DisplayItem</name>
    <message>
        <location filename="../DisplayItem.qml" line="77"/>
        <source>Save image</source>
        <translation>Enregistrer l&apos;image</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="95"/>
        <source>Stop recording video</source>
        <translation>Arrêter l'enregistrement vidéo</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="95"/>
        <source>Record video</source>
        <translation>Enregistrer une vidéo</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="126"/>
        <source>Save path</source>
        <translation>Enregistrer la trajectoire</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="147"/>
        <source>Maximize this Sensor</source>
        <translation>Agrandir ce capteur</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="156"/>
        <source>Stop this Sensor</source>
        <translation>Arrêter ce capteur</translation>
    </message>
    <message>
        <location filename="../DisplayItem.qml" line="171"/>
        <source>Recording video:</source>
        <translation>Enregistrement vidéo :</translation>
    </message>
</context>
<context>
    <name>EyetrackingView</name>
    <message>
        <location filename="../EyetrackingView.qml" line="58"/>
        <source>manual</source>
        <translation>manuel</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="72"/>
        <source>auto</source>
        <translation>auto</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="75"/>
        <source>Exposure Gain</source>
        <translation>Gain d'exposition</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="87"/>
        <source>Exposure Time [0.1ms]</source>
        <translation>Temps d'exposition [0,1 ms]</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="107"/>
        <source>Right</source>
        <translation>Droite</translation>
    </message>
    <message>
        <location filename="../EyetrackingView.qml" line="107"/>
        <source>Left</source>
        <translation>Gauche</translation>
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
        <translation>Journal de l&apos;appareil</translation>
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
        <translation>Répéter l&apos;envoi</translation>
    </message>
</context>
<context>
    <name>ImuView</name>
    <message>
        <location filename="../ImuView.qml" line="70"/>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <location filename="../ImuView.qml" line="85"/>
        <source>IMU Mode</source>
        <translation>Mode IMU</translation>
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
        <location filename="../../src/replay_source.cpp" line="109"/>
        <source>Cannot replay %1: it holds the SLAM library&apos;s session recording but no %2; wq-euroc2rec EUROC_DIR OUT_DIR writes both forms into OUT_DIR</source>
        <translation>Impossible de rejouer %1 : il contient l&apos;enregistrement de session de la bibliothèque SLAM mais pas de %2 ; wq-euroc2rec EUROC_DIR OUT_DIR écrit les deux formes dans OUT_DIR</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="113"/>
        <source>Cannot replay %1: there is no %2 (a recording holds calibration.bin, imu.bin and fisheye_images.bin; wq-euroc2rec makes one from a EuRoC folder)</source>
        <translation>Impossible de rejouer %1 : %2 est absent (un enregistrement contient calibration.bin, imu.bin et fisheye_images.bin ; wq-euroc2rec en crée un à partir d'un dossier EuRoC)</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="156"/>
        <source>The replay of %1 stopped at byte %2: %3</source>
        <translation>La relecture de %1 s'est arrêtée à l'octet %2 : %3</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="188"/>
        <source>Replay recording</source>
        <translation>Rejouer un enregistrement</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: there is no such folder</source>
        <translation>Impossible de rejouer %1 : ce dossier n&apos;existe pas</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 is empty</source>
        <translation>%1 est vide</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 does not read at byte 0: its header is damaged</source>
        <translation>%1 ne se lit pas à l&apos;octet 0 : son en-tête est endommagé</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 ends at byte %2, before its index at byte %3: it was cut short</source>
        <translation>%1 s&apos;arrête à l&apos;octet %2, avant son index à l&apos;octet %3 : il a été tronqué</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>%1 does not read at byte %2: its index is damaged</source>
        <translation>%1 ne se lit pas à l&apos;octet %2 : son index est endommagé</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: the IMU recording did not load: %2</source>
        <translation>Impossible de rejouer %1 : l&apos;enregistrement IMU ne s&apos;est pas chargé : %2</translation>
    </message>
    <message>
        <location filename="../../src/replay_source.cpp" line="0"/>
        <source>Cannot replay %1: the calibration did not load from %2 (%3 bytes): it is cut short or not a device calibration</source>
        <translation>Impossible de rejouer %1 : la calibration ne s&apos;est pas chargée depuis %2 (%3 octets) : le fichier est tronqué ou n&apos;est pas une calibration d&apos;appareil</translation>
    </message>
</context>
<context>
    <name>RgbView</name>
    <message>
        <location filename="../RgbView.qml" line="85"/>
        <source>Framerate:</source>
        <translation>Fréquence d&apos;images :</translation>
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
        <translation>Décalage de l&apos;IMU</translation>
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
    <name>SgbmView</name>
    <message>
        <location filename="../SgbmView.qml" line="113"/>
        <source>Dewarp:</source>
        <translation>Redressement :</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="115"/>
        <source>AVG PX:</source>
        <translation>Moy. PX :</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="117"/>
        <source>Depth:</source>
        <translation>Profondeur :</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="119"/>
        <source>Fillholes:</source>
        <translation>Combler les trous :</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="121"/>
        <source>Show depth:</source>
        <translation>Afficher la profondeur :</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="123"/>
        <source>Resolution:</source>
        <translation>Résolution :</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="125"/>
        <source>Zoom [%]</source>
        <translation>Zoom [%]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="128"/>
        <source>baseline [mm]</source>
        <translation>ligne de base [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="131"/>
        <source>FOV [px]</source>
        <translation>Champ de vision [px]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="134"/>
        <source>Confidence [px]</source>
        <translation>Confiance [px]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="137"/>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="139"/>
        <source>Max Distance[mm]</source>
        <translation>Distance max [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="142"/>
        <source>Min Distance[mm]</source>
        <translation>Distance min [mm]</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="145"/>
        <source>Hole size</source>
        <translation>Taille des trous</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="148"/>
        <source>Hole min</source>
        <translation>Trou min</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="151"/>
        <source>Hole max</source>
        <translation>Trou max</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="154"/>
        <source>AVG PX Width</source>
        <translation>Largeur moy. PX</translation>
    </message>
    <message>
        <location filename="../SgbmView.qml" line="157"/>
        <source>AVG PX Height</source>
        <translation>Hauteur moy. PX</translation>
    </message>
</context>
<context>
    <name>SlamView</name>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Edge</source>
        <translation>Appareil</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Mixed</source>
        <translation>Mixte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="267"/>
        <source>Both</source>
        <translation>Les deux</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="302"/>
        <source>Lost</source>
        <translation>Perdu</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="304"/>
        <source>Position (m):</source>
        <translation>Position (m) :</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="312"/>
        <source>Orientation (deg):</source>
        <translation>Orientation (deg) :</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="322"/>
        <source>Distance:</source>
        <translation>Distance :</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="326"/>
        <source>Points:</source>
        <translation>Points :</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="331"/>
        <source>Clear</source>
        <translation>Effacer</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="332"/>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="334"/>
        <source>Free view</source>
        <translation>Vue libre</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="335"/>
        <source>Map</source>
        <translation>Carte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="336"/>
        <source>Planes</source>
        <translation>Plans</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="351"/>
        <location filename="../SlamView.qml" line="416"/>
        <source>SLAM mode:</source>
        <translation>Mode SLAM :</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="355"/>
        <location filename="../SlamView.qml" line="417"/>
        <source>Loop Closure</source>
        <translation>Fermeture de boucle</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="355"/>
        <source>Visual Odometry</source>
        <translation>Odométrie visuelle</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="363"/>
        <source>Create map</source>
        <translation>Créer une carte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="363"/>
        <source>Save map</source>
        <translation>Enregistrer la carte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="366"/>
        <source>Create map and switch to visual odometry</source>
        <translation>Créer une carte et passer à l'odométrie visuelle</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="367"/>
        <source>Save map and swicth to loop closure,map path=</source>
        <translation>Enregistrer la carte et passer à la fermeture de boucle, chemin de la carte =</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="374"/>
        <source>Save map successful</source>
        <translation>Carte enregistrée</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="378"/>
        <source>Create map successful</source>
        <translation>Carte créée</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="384"/>
        <source>Stop Load Map</source>
        <translation>Arrêter le chargement de la carte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="384"/>
        <source>Load map</source>
        <translation>Charger une carte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="387"/>
        <source>Stop load map and switch to visual odometry</source>
        <translation>Arrêter le chargement de la carte et passer à l'odométrie visuelle</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="388"/>
        <source>Load map and switch to loop closure, map path=</source>
        <translation>Charger une carte et passer à la fermeture de boucle, chemin de la carte =</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="395"/>
        <source>Load map successful</source>
        <translation>Carte chargée</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="397"/>
        <source>Load map fail</source>
        <translation>Échec du chargement de la carte</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="402"/>
        <source>Stop load map successful</source>
        <translation>Chargement de la carte arrêté</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="411"/>
        <source>localized:  </source>
        <translation>localisé :  </translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="418"/>
        <source>VIO</source>
        <translation>VIO</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="425"/>
        <source>Planes source:</source>
        <translation>Source des plans :</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Host - TOF</source>
        <translation>Hôte - ToF</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Host - Stereo</source>
        <translation>Hôte - Stéréo</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Edge - TOF</source>
        <translation>Appareil - ToF</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="428"/>
        <source>Edge - Stereo</source>
        <translation>Appareil - Stéréo</translation>
    </message>
    <message>
        <location filename="../SlamView.qml" line="431"/>
        <source>Clear planes</source>
        <translation>Effacer les plans</translation>
    </message>
</context>
<context>
    <name>StereoView</name>
    <message>
        <location filename="../StereoView.qml" line="189"/>
        <source>Auto Exposure</source>
        <translation>Exposition automatique</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="193"/>
        <source>Gain:</source>
        <translation>Gain :</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="200"/>
        <source>Brightness:</source>
        <translation>Luminosité :</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="214"/>
        <source>UVC Mode</source>
        <translation>Mode UVC</translation>
    </message>
    <message>
        <location filename="../StereoView.qml" line="228"/>
        <source>Resolution:</source>
        <translation>Résolution :</translation>
    </message>
</context>
<context>
    <name>StreamFlipButton</name>
    <message>
        <location filename="../StreamFlipButton.qml" line="19"/>
        <source>Vertical flip</source>
        <translation>Retournement vertical</translation>
    </message>
    <message>
        <location filename="../StreamFlipButton.qml" line="19"/>
        <source>Horizontal flip</source>
        <translation>Retournement horizontal</translation>
    </message>
</context>
<context>
    <name>Tof3DView</name>
    <message>
        <location filename="../Tof3DView.qml" line="64"/>
        <source>Edge</source>
        <translation>Appareil</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="74"/>
        <source>Mixed</source>
        <translation>Mixte</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="78"/>
        <source>Use RGB</source>
        <translation>Utiliser le RVB</translation>
    </message>
    <message>
        <location filename="../Tof3DView.qml" line="86"/>
        <source>Free view</source>
        <translation>Vue libre</translation>
    </message>
</context>
<context>
    <name>TofView</name>
    <message>
        <location filename="../TofView.qml" line="140"/>
        <source>Colorize</source>
        <translation>Coloriser</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="143"/>
        <source>Maximal distance:</source>
        <translation>Distance maximale :</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="149"/>
        <source>Minimum distance:</source>
        <translation>Distance minimale :</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="155"/>
        <source>Framerate:</source>
        <translation>Fréquence d'images :</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="178"/>
        <source>Frequency</source>
        <translation>Fréquence</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="183"/>
        <source>Resolution: </source>
        <translation>Résolution : </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="188"/>
        <source>FPS: </source>
        <translation>IPS : </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="194"/>
        <source>SonyTofMode: </source>
        <translation>Mode ToF Sony : </translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="201"/>
        <source>Show depth:</source>
        <translation>Afficher la profondeur :</translation>
    </message>
    <message>
        <location filename="../TofView.qml" line="203"/>
        <source>AVG PX:</source>
        <translation>Moy. PX :</translation>
    </message>
</context>
<context>
    <name>VersionDialog</name>
    <message>
        <location filename="../VersionDialog.qml" line="14"/>
        <source>Device version</source>
        <translation>Version de l&apos;appareil</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../main.qml" line="58"/>
        <source>Menu List</source>
        <translation>Menu</translation>
    </message>
    <message>
        <location filename="../main.qml" line="130"/>
        <location filename="../main.qml" line="223"/>
        <source>Replay recording…</source>
        <translation>Rejouer un enregistrement…</translation>
    </message>
    <message>
        <location filename="../main.qml" line="155"/>
        <source>Info</source>
        <translation>Informations</translation>
    </message>
    <message>
        <location filename="../main.qml" line="179"/>
        <source>Documentation</source>
        <translation>Documentation</translation>
    </message>
    <message>
        <location filename="../main.qml" line="217"/>
        <source>No device: plug one in, or replay a recording.</source>
        <translation>Aucun appareil : branchez-en un ou rejouez un enregistrement.</translation>
    </message>
    <message>
        <location filename="../main.qml" line="267"/>
        <source>WQSDK version: </source>
        <translation>Version de WQSDK : </translation>
    </message>
    <message>
        <location filename="../main.qml" line="268"/>
        <source>Viewer version: </source>
        <translation>Version de la visionneuse : </translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="117"/>
        <source>Show console</source>
        <translation>Afficher la console</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="120"/>
        <source>Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]</source>
        <translation>Niveau de débogage [debug=1, info=2, warn=3, err=4, critical=5, off=6]</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="123"/>
        <source>advanced</source>
        <translation>avancé</translation>
    </message>
    <message>
        <location filename="../../src/viewer_app.cpp" line="126"/>
        <source>Replay the recording in folder DIR</source>
        <translation>Rejouer l&apos;enregistrement du dossier DIR</translation>
    </message>
    <message>
        <location filename="../main.qml" line="0"/>
        <source>Hide this message</source>
        <translation>Masquer ce message</translation>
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
