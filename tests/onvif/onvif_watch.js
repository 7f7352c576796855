// A real client kept busy: the npm onvif client asks for the device information again and again
// for VR_WATCH_SECONDS and prints, as one JSON line, [start, milliseconds, error or null] per
// request (start in milliseconds since the epoch).
'use strict';
const { Cam } = require('onvif');

const cam = new Cam({ hostname: '127.0.0.1', port: 8081, path: '/onvif/device_service', timeout: 10000,
                      autoconnect: false, username: process.env.VR_ONVIF_USER,
                      password: process.env.VR_ONVIF_PASSWORD });
const end = Date.now() + 1000 * Number(process.env.VR_WATCH_SECONDS || 5);
const out = [];

function next() {
  if (Date.now() >= end) {
    console.log(JSON.stringify(out));
    return;
  }
  const start = Date.now();
  cam.getDeviceInformation(err => {
    out.push([start, Date.now() - start, err ? String(err.message || err) : null]);
    setTimeout(next, 200);
  });
}

// A signing client learns the device's clock first: its tokens' Created times are reckoned from it.
if (process.env.VR_ONVIF_USER)
  cam.getSystemDateAndTime(() => next());
else
  next();
