"""The application manifest of the built .exe, read back from its resources (the
PE's resource table, type RT_MANIFEST), and the .exe that carries it dumping a
folder under Wine."""
import glob
import os
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

import log_reader

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
RESOURCE_TABLE = 2  # the index of the resource table among the optional header's data directories
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resource(image, type_id, name_id):
    """The bytes of the resource `type_id`/`name_id` (its first language), or None."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ image")
    table_rva, _ = struct.unpack_from("<II", image, optional + 112 + 8 * RESOURCE_TABLE)
    spans = []
    for i in range(sections):
        virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", image, optional + optional_size + 40 * i + 8)
        spans.append((address, max(virtual_size, raw_size), raw))

    def offset(rva):
        for address, size, raw in spans:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("RVA 0x%x in no section" % rva)

    base = offset(table_rva)

    def entry(directory, wanted):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            if wanted is None or name == wanted:
                return target
        return None

    by_type = entry(0, type_id)
    if by_type is None or not by_type & 0x80000000:
        return None
    by_name = entry(by_type & 0x7FFFFFFF, name_id)
    if by_name is None or not by_name & 0x80000000:
        return None
    data = entry(by_name & 0x7FFFFFFF, None)
    data_rva, size = struct.unpack_from("<II", image, base + data)
    start = offset(data_rva)
    return image[start:start + size]


@pytest.fixture(scope="module")
def assembly(tool_built):
    with open(tool_built, "rb") as f:
        manifest = resource(f.read(), RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID)
    assert manifest is not None, "no RT_MANIFEST resource 1 in " + tool_built
    return ET.fromstring(manifest)


def test_runs_as_the_invoking_user(assembly):
    levels = assembly.findall(
        f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
    assert [level.get("level") for level in levels] == ["asInvoker"]


def test_names_windows_7_to_11_as_supported(assembly):
    ids = [entry.get("Id") for entry in assembly.findall(
        f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")]
    assert sorted(SUPPORTED_OS[i] for i in ids) == sorted(SUPPORTED_OS.values())


def test_is_long_path_aware(assembly):
    aware = assembly.findall(f"{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2016}longPathAware")
    assert [a.text for a in aware] == ["true"]


def test_with_its_manifest_dumps_a_folder_under_wine(wine, tool_built, work):
    folder = os.path.join(work, "folder")
    os.mkdir(folder)
    open(os.path.join(folder, "a file"), "w").close()
    exe = shutil.copy(tool_built, os.path.join(work, "tolvane.exe"))
    status = subprocess.run([wine, exe, "Z:" + folder.replace("/", "\\")], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300).returncode
    assert status == 0
    logs = glob.glob(os.path.join(work, "Tolvane-*.log"))
    assert len(logs) == 1
    with open(logs[0], "rb") as f:
        assert "a file" in log_reader.read(f.read()).by_name()
