// A private JACK server on the dummy driver, so live playback runs without sound hardware. It has
// a name of its own (never the user's default server) and is stopped by its process id.
import { spawn } from 'node:child_process';
import { readdir, rm } from 'node:fs/promises';

const kJackd = '/usr/bin/jackd';

export async function startJack() {
  const name = `ravo-page-${process.pid}`;
  const child = spawn(kJackd, ['-n', name, '-d', 'dummy', '-r', '48000', '-p', '256'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { name, child, exited };
}

export async function stopJack(jack) {
  if (!jack) return;
  if (jack.child.exitCode === null && jack.child.signalCode === null) jack.child.kill('SIGTERM');
  await jack.exited;
  // jackd leaves its semaphores behind when stopped; they would confuse a later server of this name.
  const leftovers = (await readdir('/dev/shm').catch(() => [])).filter((f) => f.startsWith('jack_sem.') && f.includes(`_${jack.name}_`));
  await Promise.all(leftovers.map((f) => rm(`/dev/shm/${f}`, { force: true })));
}
