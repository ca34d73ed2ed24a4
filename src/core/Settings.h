// The settings store: every persistent user setting is one named value under the key
// "Software\Velmar\DOdiraz" of the current user's registry hive. There is no settings object:
// each call opens the key (creating it when it is missing), performs one access and closes it
// again. A change is in memory at once and the registry saves it in the background. A settings
// folder that cannot be read or saved is told once, as a warning in the status bar and a line in
// the log; the program goes on with its defaults and what it changes in memory, and nothing stored
// is overwritten. Also the value names, their numbered families, the number encodings the owners
// use and the defaults that are plain numbers. Called from the GUI thread and from any thread that
// sends a UserIO value change the hub persists; the registry serialises the accesses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::u16string_view kSettingsKeyPath = u"Software\\Velmar\\DOdiraz";

// On success the stored data replaces the value's bytes (up to 4 of them, whatever the stored
// type); on any failure value keeps the caller's default. True when the query succeeded.
bool ReadSettingDword(std::u16string_view name, uint32_t& value);
// Stores a 4-byte DWORD. 0 on success (the value is in memory; its save comes later and reports
// its own failure), -1 when closing the key failed, else the registry error of opening, creating
// or setting.
int32_t WriteSettingDword(std::u16string_view name, uint32_t value);
// True when the value existed and was deleted.
bool DeleteSettingValue(std::u16string_view name);
// The stored text up to its first zero unit. False with buffer untouched when the value is
// missing or empty. A value of odd size cannot be read whole (the buffer is one byte smaller
// than the data): buffer is then emptied and the result is false.
bool ReadSettingString(std::u16string_view name, std::u16string& buffer);
// Stores text up to its first zero unit as SZ with the terminating zero. Results as
// WriteSettingDword.
int32_t WriteSettingString(std::u16string_view name, std::u16string_view text);

// Encodings of the stored numbers. Values that do not fit the unsigned whole number (negative,
// not a number, too large) are stored as 0 or as the largest number.
// Continuous values (the UserIO hub): value x 10000 through single precision, truncated.
uint32_t SettingFromContinuousValue(float value);
float ContinuousValueFromSetting(uint32_t stored);
// Knob form, used by the two gain knobs: 10000 - 10000 x position, truncated the same way.
uint32_t SettingFromKnobPosition(float position);
float KnobPositionFromSetting(uint32_t stored);
// The sample player's gain: gain x 16777215, truncated.
uint32_t SettingFromSamplePlayerGain(float gain);
float SamplePlayerGainFromSetting(uint32_t stored);

// Numbered families take 0-based indices and append them 1-based, in decimal.
std::u16string NumberedSettingName(std::u16string_view prefix, int index);
std::u16string NumberedSettingName(std::u16string_view prefix, int first, int second);  // prefix1_2
std::u16string KeylockSettingName(int deck);
std::u16string SamplePlayerSlotTrackSettingName(int slot);
std::u16string SamplePlayerSlotPlayFromSettingName(int slot);
std::u16string DJFXSelectedEffectSettingName(int unit, int slot);
std::u16string DJFXBeatsSettingName(int unit);

// Value names.
inline constexpr std::u16string_view kSettingAudioBufferSizeSamples = u"Audio_Buffer_Size_Samples";
inline constexpr std::u16string_view kSettingAudioMasterGain = u"Audio_Master_Gain";
inline constexpr std::u16string_view kSettingAudioOutputMono = u"Audio_Output_Mono";
inline constexpr std::u16string_view kSettingAudioCueGain = u"Audio_Cue_Gain";
inline constexpr std::u16string_view kSettingAudioCueMix = u"Audio_Cue_Mix";
inline constexpr std::u16string_view kSettingAudioAuxGain = u"Audio_Aux_Gain";
inline constexpr std::u16string_view kSettingAudioCrossfaderReversed = u"Audio_Crossfader_Reversed";
inline constexpr std::u16string_view kSettingAudioCrossfaderCurve = u"Audio_Crossfader_Curve";
inline constexpr std::u16string_view kSettingOfflineGain = u"Offline_Gain";
inline constexpr std::u16string_view kSettingAudioAutogainOn = u"Audio_Autogain_On";
inline constexpr std::u16string_view kSettingAudioAutogainValue = u"Audio_Autogain_Value";
inline constexpr std::u16string_view kSettingOfflineAutoBPMOn = u"Offline_AutoBPM_On";
inline constexpr std::u16string_view kSettingOfflineAutoBPMRange = u"Offline_AutoBPM_Range";
inline constexpr std::u16string_view kSettingPlaybackKeylockPrefix = u"Playback_Keylock_";
inline constexpr std::u16string_view kSettingPlaybackInstantDouble = u"Playback_Instant_Double";
inline constexpr std::u16string_view kSettingSamplePlayerSlotTrackPrefix = u"SamplePlayer_Slot_Track_";
inline constexpr std::u16string_view kSettingSamplePlayerSlotPlayFromPrefix = u"SamplePlayer_Slot_Play_From_";
inline constexpr std::u16string_view kSettingSamplePlayerMute = u"SamplePlayer_Mute";
inline constexpr std::u16string_view kSettingSamplePlayerGain = u"SamplePlayer_Gain";
inline constexpr std::u16string_view kSettingPlaybackKeysUseShift = u"Playback_Keys_Use_Shift";
inline constexpr std::u16string_view kSettingDeckView = u"Deck_View";
inline constexpr std::u16string_view kSettingWaveformView = u"Waveform_View";
inline constexpr std::u16string_view kSettingDJFXSelectedEffectPrefix = u"DJFX_Selected_Effect_";
inline constexpr std::u16string_view kSettingDJFXBeatsPrefix = u"DJFX_Beats_";
inline constexpr std::u16string_view kSettingLibraryShowSubcrateTracks = u"Library_Show_Subcrate_Tracks";
inline constexpr std::u16string_view kSettingLibraryQuicktimeSupport = u"Library_Quicktime_Support";
inline constexpr std::u16string_view kSettingLibraryiTunesReadLibrary = u"Library_iTunes_Read_Library";
inline constexpr std::u16string_view kSettingDatabaseBackup = u"Database_Backup";
inline constexpr std::u16string_view kSettingLibraryFontSize = u"Library_Font_Size";
inline constexpr std::u16string_view kSettingLibraryDividerWidth = u"Library_Divider_Width";
inline constexpr std::u16string_view kSettingLibraryDividerHeight = u"Library_Divider_Height";
inline constexpr std::u16string_view kSettingLibraryiTunesCollapsed = u"Library_iTunes_Collapsed";
inline constexpr std::u16string_view kSettingAnalyticsEnabled = u"analytics_enabled";
inline constexpr std::u16string_view kSettingInfoShowTesmindReleased = u"info_show_tesmind_released";

// Defaults when a value is absent, where the default is a plain number.
inline constexpr uint32_t kDefaultAudioBufferSizeSamples = 512;
inline constexpr uint32_t kDefaultAudioAuxGain = 5000;  // 0.5 as a continuous value
inline constexpr uint32_t kDefaultAudioAutogainOn = 1;
inline constexpr uint32_t kDefaultAudioAutogainValue = 3;
inline constexpr uint32_t kDefaultOfflineAutoBPMOn = 1;
inline constexpr uint32_t kDefaultOfflineAutoBPMRange = 0;
inline constexpr uint32_t kDefaultPlaybackKeysUseShift = 1;
inline constexpr uint32_t kDefaultDeckView = 0;
inline constexpr uint32_t kDefaultDJFXBeats = 6;
inline constexpr uint32_t kDefaultLibraryShowSubcrateTracks = 1;
inline constexpr uint32_t kDefaultLibraryQuicktimeSupport = 1;
inline constexpr uint32_t kDefaultDatabaseBackup = 1;
inline constexpr uint32_t kDefaultLibraryFontSize = 17;
inline constexpr uint32_t kDefaultLibraryDividerWidth = 200;
inline constexpr uint32_t kDefaultLibraryDividerHeight = 200;
inline constexpr uint32_t kDefaultLibraryiTunesCollapsed = 0;
inline constexpr uint32_t kDefaultAnalyticsEnabled = 0;  // usage figures need the user's consent
inline constexpr uint32_t kDefaultInfoShowTesmindReleased = 0;
