// Drives the ONVIF server with the npm onvif client and prints what it read as one JSON line.
// Usage: node onvif_client.js <step>...   (steps: time, info, capabilities, services, profiles,
// sources, stream, snapshot, pullpoint, pull, renew, unsubscribe; the media steps use the first
// profile the profiles step read, the event steps the capabilities step's event address)
'use strict';
const { Cam } = require('onvif');

// VR_ONVIF_USER and VR_ONVIF_PASSWORD, when set, are the credentials the client signs with.
const cam = new Cam({ hostname: '127.0.0.1', port: 8081, path: '/onvif/device_service', timeout: 10000,
                      autoconnect: false, username: process.env.VR_ONVIF_USER,
                      password: process.env.VR_ONVIF_PASSWORD });

let firstProfile = null;

const steps = {
  time: cb => cam.getSystemDateAndTime((err, date) => cb(err, date && date.toISOString())),
  info: cb => cam.getDeviceInformation(cb),
  capabilities: cb => cam.getCapabilities(cb),
  services: cb => cam.getServices(true, cb),
  profiles: cb => cam.getProfiles((err, profiles) => {
    if (!err && profiles && profiles.length)
      firstProfile = profiles[0].$.token;
    cb(err, profiles);
  }),
  sources: cb => cam.getVideoSources(cb),
  stream: cb => cam.getStreamUri({ protocol: 'RTSP', profileToken: firstProfile }, cb),
  snapshot: cb => cam.getSnapshotUri({ profileToken: firstProfile }, cb),
  pullpoint: cb => cam.createPullPointSubscription((err, sub) =>
    cb(err, sub && { address: sub.subscriptionReference.address.href, current: sub.currentTime,
                     termination: sub.terminationTime })),
  pull: cb => cam.pullMessages({ messageLimit: 10 }, cb),
  renew: cb => cam.renew({}, cb),
  unsubscribe: cb => cam.unsubscribe(err => cb(err, 'done')),
};

// soap:<n>: sends the body VR_ONVIF_BODY_<n> (one action element) to the device service, signed
// as the client signs every request; its value is 'done' or the error.
for (let n = 0; process.env['VR_ONVIF_BODY_' + n]; n++)
  steps['soap:' + n] = cb => cam._request({ body: cam._envelopeHeader() + process.env['VR_ONVIF_BODY_' + n] +
                                                  cam._envelopeFooter() }, err => cb(err, 'done'));

// A signing client learns the device's clock first, as connect() does: its tokens' Created
// times are reckoned from it.
const wanted = (process.env.VR_ONVIF_USER && process.argv[2] !== 'time' ? ['clock'] : [])
  .concat(process.argv.slice(2));
steps.clock = cb => cam.getSystemDateAndTime(err => cb(err, 'read'));
const out = {};
(function next(i) {
  if (i >= wanted.length) {
    console.log(JSON.stringify(out));
    return;
  }
  const name = wanted[i];
  steps[name]((err, value) => {
    out[name] = err ? { error: String(err.message || err) } : value;
    next(i + 1);
  });
})(0);
