# The identity the client layers present to hosts. VST3 class IDs are derived
# from the two four-character codes and LV2 hosts save sessions under the URI,
# so changing any of them breaks saved sessions.
set(ZOR_PLUGIN_NAME "ZOR VESKA")
set(ZOR_PLUGIN_VENDOR "ZOR Audio")
set(ZOR_PLUGIN_VERSION "0.1.0")
set(ZOR_PLUGIN_LV2_URI "urn:zor-audio:veska")

set(ZOR_PLUGIN_DEFINITIONS
    "JucePlugin_Name=\"${ZOR_PLUGIN_NAME}\""
    "JucePlugin_Desc=\"${ZOR_PLUGIN_NAME}\""
    "JucePlugin_Manufacturer=\"${ZOR_PLUGIN_VENDOR}\""
    "JucePlugin_ManufacturerWebsite=\"\""
    "JucePlugin_ManufacturerEmail=\"\""
    JucePlugin_ManufacturerCode=0x44656461 # 'Deda'
    JucePlugin_PluginCode=0x5a766531       # 'Zve1'
    JucePlugin_Version=${ZOR_PLUGIN_VERSION}
    JucePlugin_VersionCode=0x000100
    "JucePlugin_VersionString=\"${ZOR_PLUGIN_VERSION}\""
    "JucePlugin_Vst3Category=\"Fx\""
    JucePlugin_Vst3ComponentFlags=0
    JucePlugin_IsSynth=0
    JucePlugin_WantsMidiInput=0
    JucePlugin_ProducesMidiOutput=0
    JucePlugin_IsMidiEffect=0
    JucePlugin_EditorRequiresKeyboardFocus=0
    JucePlugin_Enable_ARA=0
    JucePlugin_Build_VST3=1
    JucePlugin_Build_VST=0
    JucePlugin_Build_AU=0
    JucePlugin_Build_AUv3=0
    JucePlugin_Build_AAX=0
    JucePlugin_Build_Standalone=1
    JucePlugin_Build_Unity=0
    JucePlugin_Build_LV2=1
    "JucePlugin_LV2URI=\"${ZOR_PLUGIN_LV2_URI}\""
    JucePlugin_VSTUniqueID=JucePlugin_PluginCode
    JucePlugin_VSTCategory=kPlugCategEffect
    JucePlugin_CFBundleIdentifier=com.zoraudio.veska
    JUCE_VST3_CAN_REPLACE_VST2=0)
