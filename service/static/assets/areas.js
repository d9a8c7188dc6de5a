// The workspace's guide areas (home cards, the big playing view, update controls, unfinished setup,
// backup inspection, voice status and help, preparation list, diagnostics, support report,
// first-session checklist, privacy, help) mounted in one call, and their drawing functions in one
// object for the desktop window's self-check, which feeds them made-up states to see what they draw.
import { initHomeCards, renderHomeCards } from './home_cards.js';
import { initPlayingScreen, renderPlayingScreen, showPlayingScreen } from './playing_screen.js';
import { initUpdates, renderUpdateState, latestUpdateState } from './updates.js';
import { initSetupRecovery, renderSetupRecovery } from './setup_recovery.js';
import { initBackupInspect, parseSetup, renderBackupInspection, renderRecoveryPreview } from './backup_inspect.js';
import { initVoiceStatus, renderVoiceRecovery, renderSavedInput, renderVoiceIndicator, kReopenMilliseconds } from './voice_status.js';
import { initVoiceHelp, renderVoiceGuidance, renderFormatHelp, voiceFailureReason, kVoiceGuidance,
  kServiceNoSoundServer, kServiceMicrophoneMissing, kServiceChannelMissing, kServiceChooseMicrophone } from './voice_help.js';
import { initSongPreparation, renderSongPreparation } from './song_preparation.js';
import { initDiagnostics, renderDiagnostics, diagnosticsFacts, refreshDiagnostics } from './diagnostics.js';
import { initSupportReport, buildSupportReport } from './support_report.js';
import { initFirstSession, renderFirstSession, firstSessionProgress } from './first_session.js';
import { initPrivacy, renderPrivacy, kPrivacyDefaults } from './privacy.js';
import { initHelp, renderNeuralHelp, kAmpPluginName } from './help.js';

export function initAreas() {
  initSetupRecovery();
  initHomeCards();
  initUpdates();
  initPlayingScreen();
  initBackupInspect();
  initVoiceStatus();
  initVoiceHelp();
  initSongPreparation();
  initDiagnostics();
  initSupportReport();
  initFirstSession();
  initPrivacy();
  initHelp();
}

export const ravoRender = Object.freeze({
  homeCards: renderHomeCards,
  playingScreen: renderPlayingScreen,
  showPlayingScreen,
  updateState: renderUpdateState,
  latestUpdateState,
  setupRecovery: renderSetupRecovery,
  parseSetup,
  backupInspection: renderBackupInspection,
  recoveryPreview: renderRecoveryPreview,
  voiceRecovery: renderVoiceRecovery,
  reopenMilliseconds: kReopenMilliseconds,
  savedInput: renderSavedInput,
  voiceIndicator: renderVoiceIndicator,
  voiceGuidance: renderVoiceGuidance,
  voiceFailureReason,
  voiceGuidanceSteps: kVoiceGuidance,
  voiceFailures: Object.freeze({
    'no-sound-server': kServiceNoSoundServer,
    'microphone-missing': kServiceMicrophoneMissing,
    'channel-missing': kServiceChannelMissing,
    'no-input-chosen': kServiceChooseMicrophone,
  }),
  formatHelp: renderFormatHelp,
  songPreparation: renderSongPreparation,
  diagnostics: renderDiagnostics,
  diagnosticsFacts,
  refreshDiagnostics,
  supportReport: buildSupportReport,
  firstSession: renderFirstSession,
  firstSessionProgress,
  privacy: renderPrivacy,
  privacyDefaults: kPrivacyDefaults,
  neuralHelp: renderNeuralHelp,
  ampPluginName: kAmpPluginName,
});
