// Every fixed sentence the page shows, written once. Sentences that come from the service or an
// engine are shown as they arrive and never appear here.

export const kNoToken =
  'This workspace has no session. Open it from the link the Ravo Tone service printed when it started.';
export const kRequestRefused = 'The service refused the request without saying why.';
export const kServiceUnreachable = 'The Ravo Tone service cannot be reached. Is it still running?';
export const kUnreadableReply = 'The service sent a reply the workspace cannot read.';
export const kJobTookTooLong = 'The service is still busy with this job; the workspace stopped waiting for it.';
export const kJobOvertaken = 'Another action took over before this one could be followed.';
export const kJobFailedSilently = 'The job failed without saying why.';
export const kAudioUnavailable = 'The audio could not be fetched from the service.';
export const kModeNotSaved = 'The workspace mode could not be saved.';

export const kReady = 'Ready.';
export const kWorking = 'Working…';
export const kDone = 'Done.';

export const kConnected = 'Connected';
export const kDisconnected = 'Disconnected';
export const kConnecting = 'Connecting…';
export const kDisconnecting = 'Disconnecting…';
export const kNoGain = '—';
export const kReadinessUnchecked = 'Not checked yet';
export const kReadinessChecking = 'Checking…';
export const kReadinessChecked = 'Checked';
export const kReadinessFailed = 'Check failed';
export const kPluginInstalled = 'installed';
export const kPluginMissing = 'not installed';
export const kNoDevices = 'No audio devices found.';
export const kNoTones = 'No saved tones yet.';
export const kEnterToneName = 'Give the tone a name first.';
export const kEnterNewToneName = 'Type the new name first.';
export const kEnterCommand = 'Type a command such as “gain 70”.';
export const kChooseTwoTones = 'Choose two saved tones to compare.';
export const kCurrentSound = 'Current sound';
export const kBuiltInPhrase = 'Built-in phrase';
export const kUploadedClip = 'Uploaded clip';
export const kChooseClip = 'Choose a clip file, or render the built-in phrase.';
export const kConfirmDelete = 'Delete?';
export const kLevelMatched = 'level set by';

export const kUploading = 'Uploading';
export const kNoSongs = 'No songs yet. Create one from a backing track.';
export const kChooseSong = 'Choose a song from the library first.';
export const kEnterSongName = 'Give the song a name first.';
export const kEnterBpm = 'Give the song a tempo in BPM.';
export const kChooseBacking = 'Choose a backing track file.';
export const kRangeFieldsInvalid = 'Give the range a start and an end in seconds, within the song.';
export const kLoopFieldsInvalid = 'Give the loop a start and an end in seconds, within the song, and 1 to 32 repeats.';
export const kNoCues = 'No cues yet. Click the waveform to add one.';
export const kCueLabelPrefix = 'Cue';
export const kNoToneChange = 'No tone change';
export const kWholeSong = 'Whole song';
export const kNoTakes = 'No takes yet.';
export const kNoArchivedTakes = 'No archived takes.';
export const kTakeComplete = 'complete';
export const kTakeIncomplete = 'incomplete';
export const kNoLiveDevices = 'No live audio devices. Start a sound server to play along live.';
export const kDeviceCannotRoute = 'cannot carry a route';
export const kNoOutput = 'None';
export const kStopped = 'Stopped';
export const kPlaying = 'Playing';
export const kRecording = 'Recording';
export const kSlot = 'Slot';

export const kVoiceStateLabel = 'Voice companion';
export const kMidiConnected = 'MIDI connected';
export const kMidiDisconnected = 'Not connected';
export const kMidiPortNamed = 'port';
export const kMidiAnyProgram = 'Any program that connects';
export const kMidiProgramFor = 'MIDI program for';
export const kMidiProgramSent = 'MIDI program';
export const kNoTonesToMap = 'Save tones in the studio to give each a program.';
export const kStudioRestoring = 'restoring in the studio';
export const kStudioNotChanged = 'studio unchanged';

// Labels of buttons and players made by the scripts (the fixed page names its own).
export const kLabelRestore = 'Restore';
export const kLabelRename = 'Rename';
export const kLabelDelete = 'Delete';
export const kLabelCancel = 'Cancel';
export const kLabelSave = 'Save';
export const kLabelRemove = 'Remove';
export const kLabelRemoveSlot = 'Remove slot';
export const kLabelNewName = 'New name';
export const kLabelListen = 'Listen';
export const kLabelArchive = 'Archive';
export const kLabelCueTime = 'Time in seconds';
export const kLabelCueLabel = 'Label';
export const kLabelCueNote = 'Note';
export const kLabelCueTone = 'Tone';
export const kRoleLabels = { gain: 'Gain', bass: 'Bass', treble: 'Treble', reverb: 'Reverb', delay: 'Delay' };
export const kStreamLabels = { dry: 'Dry guitar', guitar: 'Guitar through the tone', mix: 'Mix', backing: 'Backing' };
export const kNotBytes = 'uploadBytes takes an ArrayBuffer or a typed array.';
export const kBpm = 'BPM';
export const kPreparedAt = 'prepared at';
export const kHasDry = 'dry guitar';
export const kTakesCount = 'takes';
export const kInputs = 'in';
export const kOutputs = 'out';

// The microphone panel of the companion view.
export const kNoMicrophones = 'No microphones found. Plug one in or start the sound server, then press Refresh.';
export const kNoMicrophoneToChoose = 'No microphone';
export const kMicrophonePresent = 'connected';
export const kMicrophoneAbsent = 'not connected';
export const kChannels = 'channels';
export const kChannelWord = 'channel';
export const kKilohertz = 'kHz';
// The probe's words for the microphone permission; another word is shown after kPermissionOther.
export const kPermissionWords = { authorized: 'Microphone allowed', denied: 'Microphone blocked', unknown: 'Microphone access unknown' };
export const kPermissionOther = 'Microphone access:';
export const kLidClosed = 'Lid closed';
export const kLidOpen = 'Lid open';
export const kVoiceInputSaved = 'Voice commands are heard from';
export const kNoLevel = '—';
export const kDecibels = 'dB';
export const kLevelTestRunning = 'Level test: speak as you would give a command. Commands are not acted on until it ends.';
export const kSpokenMarker = 'spoken';
export const kSpokenTitle = 'Heard through the microphone';
