"""What this machine's /etc/hosts says of this computer, for tests of its names."""
import ipaddress
import re
from pathlib import Path


def hosts_file_name_of_this_computer():
    """A name besides localhost that this machine's /etc/hosts gives an address of this
    computer, with that address; None when it has none."""
    try:
        lines = Path("/etc/hosts").read_text(errors="replace").splitlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split("#")[0].split()
        if len(fields) < 2:
            continue
        try:
            address = ipaddress.ip_address(fields[0])
        except ValueError:
            continue
        mapped = getattr(address, "ipv4_mapped", None)
        if not (address.is_loopback or (mapped and mapped.is_loopback)):
            continue
        for name in fields[1:]:
            if re.fullmatch(r"[A-Za-z0-9_.-]*[A-Za-z_-][A-Za-z0-9_.-]*", name) and \
                    name.lower().rstrip(".") != "localhost" and \
                    not name.lower().rstrip(".").endswith(".localhost"):
                return name, str(address)
    return None
