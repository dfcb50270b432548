// The key texts that status JSON, firmware and media objects, model_info.json
// and the IEEE 1284 device ID share. They are external interfaces: the
// values, odd spellings included, must never change.
#pragma once

#include <string>

// Defined here rather than in one source file so that every unit gets its own
// copies, initialised before that unit's own statics that may use them.

// Names of the unit-state flags of ink, tank and part records.
namespace UnitStateDefine {
const std::string US_Normal = "US_Normal";
const std::string US_NearEnd = "US_NearEnd";
const std::string US_End = "US_End";
const std::string US_Unlock = "US_Unlock";
const std::string US_Unknown = "US_Unknown";
const std::string US_Error = "US_Error";
const std::string US_Cleaning = "US_Cleaning";
}  // namespace UnitStateDefine

// Keys of the attributes object and of the firmware-version object.
namespace AttributeDefine {
const std::string KEY_TCPIP = "tcpip";
const std::string KEY_USB = "usb";
const std::string KEY_WINDOWS = "windows";
const std::string KEY_MAC = "mac";
const std::string KEY_LINUX = "linux";
const std::string KEY_MONITORING = "monitoring";
const std::string KEY_SUPPRESS_COMMUNICATION = "suppress_communication";
const std::string KEY_HAS_DEFAULT_MEDIA = "has_default_media";
const std::string KEY_ADVANCED_MEDIA_SETTINGS = "advanced_media_settings";
const std::string KEY_MULTIPLE_HEAD_CLEANING = "multiple_head_cleaning";
const std::string KEY_THREE_LAYERS_MEDIA_PRINT = "three_layers_media_print";
const std::string KEY_RAW_BIT = "raw_bit";
const std::string KEY_FIRM_VERSION = "firmVersion";
const std::string KEY_FIRM = "firm";
const std::string KEY_REGION_ID = "region_id";
const std::string KEY_ATTRIBUTES = "attributes";
}  // namespace AttributeDefine

// Keys of model_info.json.
namespace ModelInfoDefine {
const std::string KEY_MODEL_DEPENDENT_INFO = "ModelDependentInfo";
const std::string KEY_DEVICE_ID = "DeviceID";
const std::string KEY_AVAILABLE_3LAYERS_MEDIA_RID = "Available3LayersMediaRID";
}  // namespace ModelInfoDefine

// Keys of the JSON media objects, in the order the media codecs lay out
// their records.
namespace MediaSettingsDefine {
const std::string KEY_NO = "No";
const std::string KEY_VERSION = "version";
const std::string KEY_BASE_MEDIA = "BaseMedia";
const std::string KEY_PLATEN_GAP = "PlatenGap";
const std::string KEY_PRE_HEATER_TEMPERATURE = "PreHeaterTemperature";
const std::string KEY_PLATEN_HEATER_TEMPERATURE = "PlatenHeaterTemperature";
const std::string KEY_AFTER_HEATER_TEMPERATURE = "AfterHeaterTemperature";
const std::string KEY_DRY_TIME = "DryTime";
const std::string KEY_DRY_FEED = "DryFeed";
const std::string KEY_BLOWER = "Blower";
const std::string KEY_TENSION = "Tension";
const std::string KEY_PAPER_SUCTION = "PaperSuction";
const std::string KEY_CARRIAGE_MOVEMENT = "CarriageMovement";
const std::string KEY_PRINT_MULTIPLE_LAYERS = "PrintMultipleLayers";
const std::string KEY_MEDIA_FEED_SPEED = "MediaFeedSpeed";
const std::string KEY_PRESSURE_ROLLER_LOAD = "PressureRollerLoad";
const std::string KEY_REMOVE_SKEW = "RemoveSkew";
const std::string KEY_WINDING_UP_TENSION = "WindingUpTension";
const std::string KEY_BLANK_AREA_FEED = "BlankAreaFeed";
const std::string KEY_PREVENT_STICKING = "PreventSticking";
const std::string KEY_PERIODIC_CL_CYCLE = "PeriodicCLCycle";
const std::string KEY_CL_CYCLE_MODE = "CLCycleMode";
const std::string KEY_CL_CYCLE_THRESHOLD = "CLCycleThreshold";
const std::string KEY_COLOR_SHADING_REDUCATION = "ColorShadingReducation";
const std::string KEY_MEDIA_ID = "MediaID";
const std::string KEY_MEDIA_NAME = "MediaName";
const std::string KEY_MEDIA_TABLE = "MediaTable";
const std::string KEY_UPDATED_COUNT = "updatedCount";
const std::string KEY_EXPAND_PARAM = "ExpandParam";
const std::string KEY_EXPECTED_VALUE = "ExpectedValue";
const std::string KEY_ACTUAL_VALUE = "ActualValue";
}  // namespace MediaSettingsDefine

// Keys of the IEEE 1284 device ID.
namespace DeviceIdDefine {
const std::string KEY_MFG = "MFG";
const std::string KEY_CMD = "CMD";
const std::string KEY_MDL = "MDL";
const std::string KEY_CLS = "CLS";
const std::string KEY_DES = "DES";
const std::string KEY_CID = "CID";
const std::string KEY_RID = "RID";
}  // namespace DeviceIdDefine
