// What a SONG record from the service means for what the guitarist sees: where the song is, in
// seconds of the original track, and which tone each slot plays. The live panel and the big
// playing view both read a song through these, so the two can never tell different stories.

// Where the song is, in seconds of the original track (the times cues and settings are given in):
// the engine counts frames of the prepared track, which is slowed by the speed and starts after
// the preparation's latency. Without a song the position is taken as it comes.
export function songTime(songInfo, position) {
  const seconds = typeof position === 'number' && Number.isFinite(position) ? position : 0;
  const info = songInfo || {};
  const speed = typeof info.prepared_speed === 'number' ? info.prepared_speed
    : info.settings && typeof info.settings.speed === 'number' ? info.settings.speed : 1;
  const latency = typeof info.latency_seconds === 'number' ? info.latency_seconds : 0;
  return Math.max(0, (seconds - latency) * speed);
}

// The tone of every slot the song plays, in slot order: the settings' tones, then each further
// tone a cue names, in cue order. The service numbers the slots the same way when it prepares
// the song, so a slot's index here is the one song/tone takes.
export function toneSlots(songInfo) {
  const settings = songInfo && songInfo.settings;
  const slots = settings && Array.isArray(settings.tones) ? settings.tones.filter((t) => typeof t === 'string') : [];
  for (const cue of (songInfo && Array.isArray(songInfo.cues) ? songInfo.cues : [])) {
    if (cue && typeof cue.tone === 'string' && !slots.includes(cue.tone)) slots.push(cue.tone);
  }
  return slots;
}
