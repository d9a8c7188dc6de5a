// What a group of page tests runs against: the service from this build's bundle and Chromium, and
// for live playing a private JACK server the service is pointed at. Stopped in the reverse order.
import { startService, stopService } from './service_under_test.js';
import { launchBrowser } from './browser.js';
import { startJack, stopJack } from './jack_server.js';

export async function startServiceAndBrowser({ jack = false } = {}) {
  const world = { jack: null, service: null, browser: null };
  if (jack) world.jack = await startJack();
  world.service = await startService(jack ? { env: { JACK_DEFAULT_SERVER: world.jack.name } } : {});
  world.browser = await launchBrowser();
  return world;
}

export async function stopServiceAndBrowser(world) {
  if (!world) return;
  if (world.browser) await world.browser.close();
  await stopService(world.service);
  if (world.jack) await stopJack(world.jack);
}
