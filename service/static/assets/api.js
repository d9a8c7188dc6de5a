// The one way the page talks to the service: request() carries the session token (and, for a POST,
// a JSON body; the browser adds the Origin the service checks), returns the reply object and throws
// the service's own sentence on a refusal. Jobs, uploads and audio fetches are built on it.
import * as text from './messages.js';

// The token travels in the URL fragment so it never reaches a server log or a Referer header.
export const sessionToken = (() => {
  const raw = location.hash.slice(1);
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;  // a stray '%' is not an escape; the service judges the token as it is
  }
})();

// Jobs are followed by polling their engine's state. 250 ms keeps the page lively without
// loading the service; a song preparation at half speed of a long track can take minutes.
const kJobPollMilliseconds = 250;
const kJobPollLimit = 4 * 60 * 30;  // 30 minutes of polls
// A different job showing for this long (10 s) means ours was overtaken by another client.
const kOvertakenPollLimit = 40;

// 512 KiB of file per chunk keeps each Base64 body (about 700 KB) far below the service's 8 MiB cap.
export const kUploadChunkBytes = 512 * 1024;

const replyListeners = new Set();

// Views subscribe to replies so that a state reply fetched by anyone (a job poll, a test script)
// refreshes what the page shows.
export function onReply(listener) {
  replyListeners.add(listener);
  return () => replyListeners.delete(listener);
}

export async function request(path, body) {
  if (!sessionToken) throw new Error(text.kNoToken);
  const init = { headers: { 'X-Session': sessionToken }, cache: 'no-store' };
  if (body !== undefined && body !== null) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(location.origin + '/' + path, init);
  } catch {
    throw new Error(text.kServiceUnreachable);
  }
  let reply = null;
  try {
    reply = await response.json();
  } catch {
    reply = null;
  }
  if (response.status >= 400) {
    const sentence = reply && typeof reply.error === 'string' && reply.error ? reply.error : text.kRequestRefused;
    throw new Error(sentence);
  }
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) throw new Error(text.kUnreadableReply);
  for (const listener of replyListeners) {
    try {
      listener(path, reply);
    } catch (error) {
      // A view that cannot draw a reply must not turn a good reply into a failed request.
      reportViewFault(error);
    }
  }
  return reply;
}

let viewFaultHandler = () => {};
export function setViewFaultHandler(handler) {
  viewFaultHandler = handler;
}
function reportViewFault(error) {
  viewFaultHandler(error);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A long action's reply names its job; older replies may carry only the id.
export function jobIdOf(reply) {
  const job = reply && reply.job;
  if (job && typeof job === 'object') return job.id;
  return job;
}

const kStatePaths = { studio: 'studio/state', song: 'song/state' };

// Polls the engine's state until the job is no longer pending and returns the job record,
// completed or failed.
export async function waitForJob(kind, jobId) {
  const path = kStatePaths[kind];
  if (!path) throw new Error(text.kRequestRefused);
  let overtaken = 0;
  for (let i = 0; i < kJobPollLimit; i++) {
    const state = await request(path);
    const job = state.job;
    if (job && job.id === jobId) {
      if (job.state !== 'pending') return job;
      overtaken = 0;
    } else if (job && job.id !== undefined && ++overtaken >= kOvertakenPollLimit) {
      throw new Error(text.kJobOvertaken);
    }
    await sleep(kJobPollMilliseconds);
  }
  throw new Error(text.kJobTookTooLong);
}

// Jobs of one engine run one after another in the page too, so that a job poll always sees its
// own job as the engine's latest.
const jobChains = { studio: Promise.resolve(), song: Promise.resolve() };

// Starts a long action, waits for it, and returns its result; a failed job throws its sentence
// unchanged.
export function runJob(kind, path, body) {
  const run = async () => {
    const reply = await request(path, body);
    // A job refused at once (say, for a cue that does not exist) arrives already finished.
    const immediate = reply.job && typeof reply.job === 'object' && reply.job.state && reply.job.state !== 'pending';
    const job = immediate ? reply.job : await waitForJob(kind, jobIdOf(reply));
    if (job.state === 'failed') throw new Error(job.error || text.kJobFailedSilently);
    return job.result || {};
  };
  const result = jobChains[kind].then(run, run);
  jobChains[kind] = result.catch(() => {});
  return result;
}

function toBase64(bytes) {
  // btoa takes a binary string; building it in slices avoids a huge argument list.
  let binary = '';
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + slice));
  }
  return btoa(binary);
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(text.kNotBytes);
}

// Sends bytes to the service in Base64 chunks and returns the finished upload's id.
// onProgress(sent, total) is called after every chunk.
export async function uploadBytes(name, data, chunkSize = kUploadChunkBytes, onProgress = () => {}) {
  const bytes = asBytes(data);
  const started = await request('uploads/start', { name });
  const upload = started.upload;
  onProgress(0, bytes.length);
  for (let offset = 0; offset < bytes.length; offset += chunkSize) {
    const chunk = bytes.subarray(offset, Math.min(bytes.length, offset + chunkSize));
    await request('uploads/chunk', { upload, offset, data: toBase64(chunk) });
    onProgress(offset + chunk.length, bytes.length);
  }
  const finished = await request('uploads/finish', { upload });
  return finished.upload || upload;
}

export async function uploadFile(file, onProgress) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return uploadBytes(file.name, bytes, kUploadChunkBytes, onProgress);
}

// Fetches WAV bytes with the session header (an <audio> element cannot send it) and returns them.
export async function fetchAudio(path) {
  if (!sessionToken) throw new Error(text.kNoToken);
  let response;
  try {
    response = await fetch(location.origin + '/' + path, { headers: { 'X-Session': sessionToken }, cache: 'no-store' });
  } catch {
    throw new Error(text.kServiceUnreachable);
  }
  if (response.status >= 400) {
    let sentence = text.kAudioUnavailable;
    try {
      const reply = await response.json();
      if (reply && typeof reply.error === 'string' && reply.error) sentence = reply.error;
    } catch {
      // the refusal was not JSON; the fixed sentence stands
    }
    throw new Error(sentence);
  }
  return response.arrayBuffer();
}
