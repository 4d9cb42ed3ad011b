# qpkload-station-mqtt@.service, made from qpkload-station@.service by
# scripts/make-deb.sh: the same station and hardening, but for the network a
# broker needs (MQTT= in /etc/qpkload/NAME.conf). A second unit rather than
# a drop-in, so that a station without a broker keeps PrivateNetwork= and
# one with a broker needs no file of the user's own: the user enables the
# one that fits (docs/station.md).
1,4s|qpkload-station@NAME|qpkload-station-mqtt@NAME|g
s|^Description=.*|&, publishing to an MQTT broker|
s|^# each unit's record to /var/log/qpkload/NAME.jsonl.|# each unit's record to /var/log/qpkload/NAME.jsonl, from which it publishes\n# them to the broker of MQTT= (qpkload --mqtt).|
# Its offline state reaches the broker before the network goes at shutdown.
s|^After=time-set.target time-sync.target|& network.target|
# The program refuses MQTT= in the unit without a network, and needs it here.
s|^ExecStart=/usr/lib/qpkload/qpkload-station %i|ExecStart=/usr/lib/qpkload/qpkload-station --network %i|
# The system's network (no namespace of its own) and IP sockets: nothing more.
s|^PrivateNetwork=yes|PrivateNetwork=no|
s|^RestrictAddressFamilies=AF_UNIX$|RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6|
