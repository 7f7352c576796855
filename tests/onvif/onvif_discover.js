// Probes with the npm onvif client's discovery, asking for the raw matches (the XAddrs hold the
// scrambled stream address, not a service address), and prints their XAddrs as one JSON line.
'use strict';
const { Discovery } = require('onvif');

Discovery.on('error', () => {}); // the group copy of a match counts as a second answer
Discovery.probe({ timeout: 2000, resolve: false }, (err, matches) => {
  console.log(JSON.stringify((matches || []).map(m => m.probeMatches.probeMatch.XAddrs)));
});
