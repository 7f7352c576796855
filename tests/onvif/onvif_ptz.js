// Connects with the npm onvif client and drives PTZ and imaging on the default profile; prints
// each step's result (or error) as one JSON line.
'use strict';
const { Cam } = require('onvif');

const out = {};
const cam = new Cam({ hostname: '127.0.0.1', port: 8081, path: '/onvif/device_service', timeout: 10000 }, err => {
  if (err) {
    console.log(JSON.stringify({ connect: { error: String(err.message || err) } }));
    return;
  }
  out.connect = { profiles: cam.profiles.length, sources: cam.videoSources ? 1 : 0 };
  const src = cam.activeSource.sourceToken;
  let preset = null;
  const steps = [
    ['nodes', cb => cam.getNodes(cb)],
    ['configurations', cb => cam.getConfigurations(cb)],
    ['absoluteMove', cb => cam.absoluteMove({ x: 0.5, y: -0.5, zoom: 0.5 }, cb)],
    ['relativeMove', cb => cam.relativeMove({ x: 0.1, y: 0.1, zoom: -0.5 }, cb)],
    ['continuousMove', cb => cam.continuousMove({ x: 1, y: 0, zoom: 0 }, cb)],
    ['stop', cb => cam.stop({ panTilt: true, zoom: true }, cb)],
    ['setPreset', cb => cam.setPreset({ presetName: 'door' }, cb)],
    ['getPresets', cb => cam.getPresets({}, (err, presets) => {
      preset = presets && presets.door ? presets.door.$.token : null;
      cb(err, presets);
    })],
    ['gotoPreset', cb => cam.gotoPreset({ preset }, cb)],
    ['removePreset', cb => cam.removePreset({ presetToken: preset }, cb)],
    ['gotoHomePosition', cb => cam.gotoHomePosition({}, cb)],
    ['setHomePosition', cb => cam.setHomePosition({}, cb)],
    ['getStatus', cb => cam.getStatus({}, cb)],
    ['getImagingSettings', cb => cam.getImagingSettings({ token: src }, cb)],
    ['setImagingSettings', cb => cam.setImagingSettings({ token: src, brightness: 42 }, cb)],
    ['getImagingSettingsAgain', cb => cam.getImagingSettings({ token: src }, cb)],
    ['outsideSpace', cb => cam.absoluteMove({ x: 2, y: 0 }, cb)],
  ];
  (function next(i) {
    if (i >= steps.length) {
      console.log(JSON.stringify(out));
      return;
    }
    steps[i][1]((err, value) => {
      out[steps[i][0]] = err ? { error: String(err.message || err) } : (value === undefined ? 'done' : value);
      next(i + 1);
    });
  })(0);
});
