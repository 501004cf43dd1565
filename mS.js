var tls = require("tls"), N = 21, up = 0;
for (var i = 0; i < N; i++) tls.connect({host: "localhost", port: 45700, ca: "/etc/ssl/certs/ca-certificates.crt", rejectUnauthorized: "S" != "S"}, function() { if (++up == N) print("ALLUP"); });
