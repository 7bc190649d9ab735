// A vCenter for tests: the govmomi simulator over TLS on loopback, with an inventory read from a
// scenario file, a request counter and a few test-only hooks (tasks that fail or never end).
//
//	quillon_vcsim -gen-certs DIR -names a.test,b.test    writes ca.pem, server.pem, server.key
//	quillon_vcsim -cert F -key F -scenario F [-listen 127.0.0.1:0]
//
// Once it serves, it prints "LISTENING <port>" on standard output. Test endpoints beside /sdk:
//
//	GET  /quillon-test/stats        {"requests": n, "methods": {"Login": 1, ...}}
//	POST /quillon-test/stats/reset
//	GET  /quillon-test/state        every machine of the scenario with its snapshot tree
//	GET  /quillon-test/calls        the snapshot and power task requests received, raw
package main

import (
	"bytes"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/json"
	"encoding/pem"
	"flag"
	"fmt"
	"io/ioutil"
	"log"
	"math/big"
	"net"
	"net/http"
	"net/url"
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"sync"
	"time"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/types"
)

// ---- scenario ---------------------------------------------------------------------------------

type Snap struct {
	Name        string `json:"name"`
	Description string `json:"description"`
	AgeSeconds  int64  `json:"age_s"`
	Children    []Snap `json:"children"`
	FailRemove  bool   `json:"fail_remove"`
	// The snapshot holds the machine's memory: it was taken powered on, and a revert to it
	// leaves the machine running. Without memory a revert leaves the machine powered off.
	Memory bool `json:"memory"`
}

// A node of the inventory: "datacenter" (root level only), "folder" or "vm".
type Node struct {
	Kind      string `json:"kind"`
	Name      string `json:"name"`
	Children  []Node `json:"children"`
	Snapshots []Snap `json:"snapshots"`
	// Test-only: CreateSnapshot_Task on this machine gives a task that ends in error, or a
	// task that stays running.
	FailCreate bool `json:"fail_create"`
	HangCreate bool `json:"hang_create"`
	// Test-only: RevertToSnapshot_Task on a snapshot of this machine ends in error, or stays
	// running; the machine is left as it is.
	FailRevert bool `json:"fail_revert"`
	HangRevert bool `json:"hang_revert"`
	// The machine's power state once built: "poweredOn" or "poweredOff" (the default).
	Power string `json:"power"`
	// Test-only: a read of this machine's `snapshot` property comes back in a missing set.
	SnapshotMissing bool `json:"snapshot_missing"`
}

type Scenario struct {
	User     string `json:"user"`
	Password string `json:"password"`
	Root     []Node `json:"root"`
	// Test-only: reading the inventory (the folders' childEntity) ends in a fault.
	FailInventory bool `json:"fail_inventory"`
	// Test-only: every snapshot creation and revert task runs this long before it ends.
	TaskDelayMs int `json:"task_delay_ms"`
}

// ---- certificates -----------------------------------------------------------------------------

func writePEM(path, kind string, der []byte) {
	var b bytes.Buffer
	_ = pem.Encode(&b, &pem.Block{Type: kind, Bytes: der})
	if err := ioutil.WriteFile(path, b.Bytes(), 0600); err != nil {
		log.Fatal(err)
	}
}

func genCerts(dir string, names []string) {
	caKey, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	now := time.Now()
	ca := &x509.Certificate{
		SerialNumber:          big.NewInt(1),
		Subject:               pkix.Name{CommonName: "Quillon test CA"},
		NotBefore:             now.Add(-time.Hour),
		NotAfter:              now.Add(10 * 365 * 24 * time.Hour),
		IsCA:                  true,
		BasicConstraintsValid: true,
		KeyUsage:              x509.KeyUsageCertSign | x509.KeyUsageCRLSign,
	}
	caDER, err := x509.CreateCertificate(rand.Reader, ca, ca, &caKey.PublicKey, caKey)
	if err != nil {
		log.Fatal(err)
	}
	caCert, _ := x509.ParseCertificate(caDER)
	key, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	leaf := &x509.Certificate{
		SerialNumber: big.NewInt(2),
		Subject:      pkix.Name{CommonName: names[0]},
		NotBefore:    now.Add(-time.Hour),
		NotAfter:     now.Add(10 * 365 * 24 * time.Hour),
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	for _, n := range names {
		if ip := net.ParseIP(n); ip != nil {
			leaf.IPAddresses = append(leaf.IPAddresses, ip)
		} else {
			leaf.DNSNames = append(leaf.DNSNames, n)
		}
	}
	leafDER, err := x509.CreateCertificate(rand.Reader, leaf, caCert, &key.PublicKey, caKey)
	if err != nil {
		log.Fatal(err)
	}
	keyDER, _ := x509.MarshalECPrivateKey(key)
	writePEM(filepath.Join(dir, "ca.pem"), "CERTIFICATE", caDER)
	writePEM(filepath.Join(dir, "server.pem"), "CERTIFICATE", leafDER)
	writePEM(filepath.Join(dir, "server.key"), "EC PRIVATE KEY", keyDER)
}

// ---- inventory --------------------------------------------------------------------------------

type builder struct {
	ctx     context.Context
	c       *vim25.Client
	pool    *object.ResourcePool
	host    *object.HostSystem
	count   int
	vms     []vmEntry // scenario order
	failing map[string]bool
	hanging map[string]bool
	// machines whose revert tasks fail or never end
	failRevert map[string]bool
	hangRevert map[string]bool
	// snapshot morefs whose removal fails
	failRemove map[string]bool
	// machines whose snapshot property is reported missing
	snapshotMissing map[string]bool
	failInventory   bool
	taskDelay       time.Duration
}

type vmEntry struct {
	name string
	ref  types.ManagedObjectReference
}

func (b *builder) must(err error, what ...string) {
	if err != nil {
		log.Fatalf("%v: %v", what, err)
	}
}

func (b *builder) vmTree(folder *object.Folder, nodes []Node) {
	for _, n := range nodes {
		switch n.Kind {
		case "folder":
			f, err := folder.CreateFolder(b.ctx, n.Name)
			b.must(err)
			b.vmTree(f, n.Children)
		case "vm":
			b.createVM(folder, n)
		default:
			log.Fatalf("unknown kind %q", n.Kind)
		}
	}
}

func (b *builder) createVM(folder *object.Folder, n Node) {
	b.count++
	config := types.VirtualMachineConfigSpec{
		Name:    n.Name,
		GuestId: string(types.VirtualMachineGuestOsIdentifierOtherGuest),
		Files:   &types.VirtualMachineFileInfo{VmPathName: fmt.Sprintf("[LocalDS_0] m%d", b.count)},
	}
	task, err := folder.CreateVM(b.ctx, config, b.pool, b.host)
	b.must(err)
	info, err := task.WaitForResult(b.ctx, nil)
	b.must(err)
	ref := info.Result.(types.ManagedObjectReference)
	b.vms = append(b.vms, vmEntry{n.Name, ref})
	if n.FailCreate {
		b.failing[ref.Value] = true
	}
	if n.HangCreate {
		b.hanging[ref.Value] = true
	}
	if n.SnapshotMissing {
		b.snapshotMissing[ref.Value] = true
	}
	if n.FailRevert {
		b.failRevert[ref.Value] = true
	}
	if n.HangRevert {
		b.hangRevert[ref.Value] = true
	}
	b.snapshots(ref, nil, n.Snapshots)
	if n.Power == "poweredOn" {
		vm := simulator.Map.Get(ref).(*simulator.VirtualMachine)
		simulator.Map.WithLock(vm, func() { setPower(vm, types.VirtualMachinePowerStatePoweredOn) })
	}
}

// Called with the machine's lock held.
func setPower(vm *simulator.VirtualMachine, state types.VirtualMachinePowerState) {
	simulator.Map.Update(vm, []types.PropertyChange{
		{Name: "runtime.powerState", Val: state},
		{Name: "summary.runtime.powerState", Val: state},
	})
}

// Creates the snapshot trees under `parent` (nil: at the root), then dates them.
func (b *builder) snapshots(vmRef types.ManagedObjectReference, parent *types.ManagedObjectReference, snaps []Snap) {
	vm := simulator.Map.Get(vmRef).(*simulator.VirtualMachine)
	o := object.NewVirtualMachine(b.c, vmRef)
	for _, s := range snaps {
		simulator.Map.WithLock(vm, func() {
			if vm.Snapshot != nil {
				vm.Snapshot.CurrentSnapshot = parent
			}
		})
		task, err := o.CreateSnapshot(b.ctx, s.Name, s.Description, false, false)
		b.must(err)
		info, err := task.WaitForResult(b.ctx, nil)
		b.must(err)
		ref := info.Result.(types.ManagedObjectReference)
		when := time.Now().Add(-time.Duration(s.AgeSeconds) * time.Second)
		state := types.VirtualMachinePowerStatePoweredOff
		if s.Memory {
			state = types.VirtualMachinePowerStatePoweredOn
		}
		simulator.Map.WithLock(vm, func() {
			if t := findSnap(vm.Snapshot.RootSnapshotList, ref); t != nil {
				t.CreateTime = when
				t.State = state
			}
		})
		if s.FailRemove {
			b.failRemove[ref.Value] = true
		}
		b.snapshots(vmRef, &ref, s.Children)
	}
}

func findSnap(list []types.VirtualMachineSnapshotTree, ref types.ManagedObjectReference) *types.VirtualMachineSnapshotTree {
	for i := range list {
		if list[i].Snapshot == ref {
			return &list[i]
		}
		if t := findSnap(list[i].ChildSnapshotList, ref); t != nil {
			return t
		}
	}
	return nil
}

func (b *builder) build(sc Scenario) {
	finder := object.NewRootFolder(b.c)
	for _, n := range sc.Root {
		switch n.Kind {
		case "datacenter":
			dc, err := finder.CreateDatacenter(b.ctx, n.Name)
			b.must(err)
			// Machines of every datacenter live on the model's one datastore.
			d := simulator.Map.Get(dc.Reference()).(*simulator.Datacenter)
			d.Datastore = append(d.Datastore, simulator.Map.Any("Datastore").Reference())
			folders, err := dc.Folders(b.ctx)
			b.must(err)
			b.vmTree(folders.VmFolder, n.Children)
		case "folder":
			f, err := finder.CreateFolder(b.ctx, n.Name)
			b.must(err)
			if len(n.Children) > 0 {
				log.Fatal("a root folder of the scenario stays empty")
			}
			_ = f
		default:
			log.Fatalf("unknown root kind %q", n.Kind)
		}
	}
}

// ---- test hooks -------------------------------------------------------------------------------

type hooks struct {
	b        *builder
	mu       sync.Mutex
	requests int
	methods  map[string]int
	calls    []map[string]string
}

var (
	bodyMethod = regexp.MustCompile(`<(?:[A-Za-z0-9_]+:)?Body[^>]*>\s*<(?:[A-Za-z0-9_]+:)?([A-Za-z0-9_]+)`)
	thisRef    = regexp.MustCompile(`<_this[^>]*>([^<]*)</_this>`)
	nameArg    = regexp.MustCompile(`<name[^>]*>([^<]*)</name>`)
	descArg    = regexp.MustCompile(`<description[^>]*>([^<]*)</description>`)
)

const faultResponse = `<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>%s</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>`

const missingResponse = `<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><%sResponse xmlns="urn:vim25"><returnval>%s</returnval></%sResponse></soapenv:Body></soapenv:Envelope>`

var vmObj = regexp.MustCompile(`<obj type="VirtualMachine">([^<]*)</obj>`)

// The answer to a snapshot read that names a machine of `snapshotMissing`: every machine asked
// for comes back with its `snapshot` path in a missing set.
func (h *hooks) missingSnapshots(w http.ResponseWriter, method string, body []byte) bool {
	if !bytes.Contains(body, []byte("<pathSet>snapshot</pathSet>")) {
		return false
	}
	refs := vmObj.FindAllSubmatch(body, -1)
	hit := false
	for _, m := range refs {
		hit = hit || h.b.snapshotMissing[string(m[1])]
	}
	if !hit {
		return false
	}
	objects := ""
	for _, m := range refs {
		objects += fmt.Sprintf(`<objects><obj type="VirtualMachine">%s</obj><missingSet><path>snapshot</path><fault><fault xsi:type="NoPermission"></fault><localizedMessage>Permission to perform this operation was denied.</localizedMessage></fault></missingSet></objects>`, m[1])
	}
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprintf(w, missingResponse, method, objects, method)
	return true
}

const taskResponse = `<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><%sResponse xmlns="urn:vim25"><returnval type="Task">%s</returnval></%sResponse></soapenv:Body></soapenv:Envelope>`

// A task on `ref` that ends in error with `msg`, or stays running when msg is empty.
func (h *hooks) fakeTask(w http.ResponseWriter, method string, ref types.ManagedObjectReference, msg string) {
	obj := simulator.Map.Get(ref)
	task := simulator.CreateTask(obj, strings.TrimSuffix(method, "_Task"), nil)
	changes := []types.PropertyChange{
		{Name: "info.startTime", Val: time.Now()},
		{Name: "info.state", Val: types.TaskInfoStateRunning},
	}
	if msg != "" {
		changes = append(changes,
			types.PropertyChange{Name: "info.completeTime", Val: time.Now()},
			types.PropertyChange{Name: "info.state", Val: types.TaskInfoStateError},
			types.PropertyChange{Name: "info.error", Val: types.LocalizedMethodFault{
				Fault: &types.InvalidState{}, LocalizedMessage: msg}})
	}
	simulator.Map.Update(task, changes)
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprintf(w, taskResponse, method, task.Self.Value, method)
}

// A snapshot creation whose task runs for the scenario's delay: the answer comes at once with a
// running task; the snapshot is taken, and the task ends, once the delay has passed.
func (h *hooks) delayedCreate(w http.ResponseWriter, method, this string, body []byte) {
	ref := types.ManagedObjectReference{Type: "VirtualMachine", Value: this}
	task := simulator.CreateTask(simulator.Map.Get(ref), strings.TrimSuffix(method, "_Task"), nil)
	simulator.Map.Update(task, []types.PropertyChange{
		{Name: "info.startTime", Val: time.Now()},
		{Name: "info.state", Val: types.TaskInfoStateRunning},
	})
	arg := func(re *regexp.Regexp) string {
		if m := re.FindSubmatch(body); m != nil {
			return string(m[1])
		}
		return ""
	}
	name, desc := arg(nameArg), arg(descArg)
	go func() {
		time.Sleep(h.b.taskDelay)
		state := types.TaskInfoStateSuccess
		t, err := object.NewVirtualMachine(h.b.c, ref).CreateSnapshot(h.b.ctx, name, desc, false, false)
		if err == nil {
			err = t.Wait(h.b.ctx)
		}
		if err != nil {
			state = types.TaskInfoStateError
		}
		simulator.Map.Update(task, []types.PropertyChange{
			{Name: "info.completeTime", Val: time.Now()},
			{Name: "info.state", Val: state},
		})
	}()
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprintf(w, taskResponse, method, task.Self.Value, method)
}

// A revert to a snapshot that exists: the answer comes at once with a running task; once the
// scenario's delay has passed the snapshot becomes the current one and the machine is left as a
// vCenter leaves it, running when the snapshot holds memory and powered off otherwise.
func (h *hooks) revert(w http.ResponseWriter, method string, snap *simulator.VirtualMachineSnapshot) {
	task := simulator.CreateTask(snap, strings.TrimSuffix(method, "_Task"), nil)
	simulator.Map.Update(task, []types.PropertyChange{
		{Name: "info.startTime", Val: time.Now()},
		{Name: "info.state", Val: types.TaskInfoStateRunning},
	})
	go func() {
		time.Sleep(h.b.taskDelay)
		vm := simulator.Map.Get(snap.Vm).(*simulator.VirtualMachine)
		simulator.Map.WithLock(vm, func() {
			state := types.VirtualMachinePowerStatePoweredOff
			if vm.Snapshot != nil {
				if t := findSnap(vm.Snapshot.RootSnapshotList, snap.Self); t != nil && t.State == types.VirtualMachinePowerStatePoweredOn {
					state = t.State
				}
			}
			simulator.Map.Update(vm, []types.PropertyChange{{Name: "snapshot.currentSnapshot", Val: snap.Self}})
			setPower(vm, state)
		})
		simulator.Map.Update(task, []types.PropertyChange{
			{Name: "info.completeTime", Val: time.Now()},
			{Name: "info.state", Val: types.TaskInfoStateSuccess},
		})
	}()
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprintf(w, taskResponse, method, task.Self.Value, method)
}

// The snapshot a revert request names, when it still exists.
func snapshotOf(this string) *simulator.VirtualMachineSnapshot {
	ref := types.ManagedObjectReference{Type: "VirtualMachineSnapshot", Value: this}
	snap, _ := simulator.Map.Get(ref).(*simulator.VirtualMachineSnapshot)
	return snap
}

func (h *hooks) wrap(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodPost || !strings.HasPrefix(r.URL.Path, "/sdk") {
			next.ServeHTTP(w, r)
			return
		}
		body, _ := ioutil.ReadAll(r.Body)
		_ = r.Body.Close()
		r.Body = ioutil.NopCloser(bytes.NewReader(body))
		method := ""
		if m := bodyMethod.FindSubmatch(body); m != nil {
			method = string(m[1])
		}
		this := ""
		if m := thisRef.FindSubmatch(body); m != nil {
			this = string(m[1])
		}
		h.mu.Lock()
		h.requests++
		h.methods[method]++
		if strings.Contains(method, "Snapshot") || method == "PowerOnVM_Task" {
			h.calls = append(h.calls, map[string]string{"method": method, "this": this, "body": string(body)})
		}
		h.mu.Unlock()
		switch {
		case method == "CreateSnapshot_Task" && h.b.failing[this]:
			h.fakeTask(w, method, types.ManagedObjectReference{Type: "VirtualMachine", Value: this},
				"Espace disque insuffisant sur la banque de donnees")
			return
		case method == "CreateSnapshot_Task" && h.b.hanging[this]:
			h.fakeTask(w, method, types.ManagedObjectReference{Type: "VirtualMachine", Value: this}, "")
			return
		case strings.HasPrefix(method, "RetrieveProperties") && h.b.failInventory &&
			bytes.Contains(body, []byte("childEntity")):
			w.Header().Set("Content-Type", "text/xml; charset=utf-8")
			w.WriteHeader(http.StatusInternalServerError)
			fmt.Fprintf(w, faultResponse, "Le delai de lecture de l'inventaire est depasse")
			return
		case strings.HasPrefix(method, "RetrieveProperties") && h.missingSnapshots(w, method, body):
			return
		case method == "CreateSnapshot_Task" && h.b.taskDelay > 0:
			h.delayedCreate(w, method, this, body)
			return
		case method == "RevertToSnapshot_Task" && snapshotOf(this) != nil:
			snap := snapshotOf(this)
			switch {
			case h.b.failRevert[snap.Vm.Value]:
				h.fakeTask(w, method, snap.Self, "Le fichier de configuration de la VM est verrouille")
			case h.b.hangRevert[snap.Vm.Value]:
				h.fakeTask(w, method, snap.Self, "")
			default:
				h.revert(w, method, snap)
			}
			return
		case method == "RemoveSnapshot_Task" && h.b.failRemove[this]:
			h.fakeTask(w, method, types.ManagedObjectReference{Type: "VirtualMachineSnapshot", Value: this},
				"Suppression du snapshot impossible")
			return
		}
		next.ServeHTTP(w, r)
	})
}

type snapState struct {
	Name        string      `json:"name"`
	Description string      `json:"description"`
	Quiesced    bool        `json:"quiesced"`
	CreateTime  string      `json:"create_time"`
	Memory      bool        `json:"memory"`
	Children    []snapState `json:"children"`
}

func snapStates(list []types.VirtualMachineSnapshotTree) []snapState {
	out := []snapState{}
	for _, t := range list {
		out = append(out, snapState{t.Name, t.Description, t.Quiesced,
			t.CreateTime.UTC().Format(time.RFC3339),
			t.State == types.VirtualMachinePowerStatePoweredOn, snapStates(t.ChildSnapshotList)})
	}
	return out
}

func (h *hooks) serveTest(w http.ResponseWriter, r *http.Request) {
	w.Header().Set("Content-Type", "application/json")
	enc := json.NewEncoder(w)
	switch r.URL.Path {
	case "/quillon-test/stats":
		h.mu.Lock()
		_ = enc.Encode(map[string]interface{}{"requests": h.requests, "methods": h.methods})
		h.mu.Unlock()
	case "/quillon-test/stats/reset":
		h.mu.Lock()
		h.requests = 0
		h.methods = map[string]int{}
		h.mu.Unlock()
		_ = enc.Encode(map[string]interface{}{})
	case "/quillon-test/state":
		type vmState struct {
			Name      string      `json:"name"`
			Snapshots []snapState `json:"snapshots"`
			// The current snapshot's name ("" without one) and the power state.
			Current string `json:"current_snapshot"`
			Power   string `json:"power_state"`
		}
		out := []vmState{}
		for _, e := range h.b.vms {
			vm := simulator.Map.Get(e.ref).(*simulator.VirtualMachine)
			var snaps []snapState
			current := ""
			var power string
			simulator.Map.WithLock(vm, func() {
				snaps = []snapState{}
				if vm.Snapshot != nil {
					snaps = snapStates(vm.Snapshot.RootSnapshotList)
					if vm.Snapshot.CurrentSnapshot != nil {
						if t := findSnap(vm.Snapshot.RootSnapshotList, *vm.Snapshot.CurrentSnapshot); t != nil {
							current = t.Name
						}
					}
				}
				power = string(vm.Runtime.PowerState)
			})
			out = append(out, vmState{e.name, snaps, current, power})
		}
		_ = enc.Encode(out)
	case "/quillon-test/calls":
		h.mu.Lock()
		_ = enc.Encode(h.calls)
		h.mu.Unlock()
	default:
		http.NotFound(w, r)
	}
}

// ---- main -------------------------------------------------------------------------------------

func main() {
	genDir := flag.String("gen-certs", "", "write a test CA and server certificate into this folder")
	names := flag.String("names", "localhost", "comma-separated host names of the server certificate")
	certFile := flag.String("cert", "", "server certificate (PEM)")
	keyFile := flag.String("key", "", "server key (PEM)")
	scenarioFile := flag.String("scenario", "", "inventory (JSON)")
	listen := flag.String("listen", "127.0.0.1:0", "address to serve on (loopback)")
	flag.Parse()
	log.SetFlags(0)

	if *genDir != "" {
		genCerts(*genDir, strings.Split(*names, ","))
		return
	}

	var sc Scenario
	if *scenarioFile != "" {
		data, err := ioutil.ReadFile(*scenarioFile)
		if err != nil {
			log.Fatal(err)
		}
		if err := json.Unmarshal(data, &sc); err != nil {
			log.Fatal(err)
		}
	}
	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		log.Fatal(err)
	}

	model := simulator.VPX()
	model.Machine = 0
	model.Autostart = false
	if err := model.Create(); err != nil {
		log.Fatal(err)
	}
	defer model.Remove()
	model.Service.Listen = &url.URL{Host: "127.0.0.1:0"}
	if sc.User != "" {
		model.Service.Listen.User = url.UserPassword(sc.User, sc.Password)
	}
	// Registers the SDK handlers on the service's mux; we serve that mux ourselves, over TLS and
	// behind the hooks.
	registered := model.Service.NewServer()
	registered.Close()

	ctx := context.Background()
	c, err := vim25.NewClient(ctx, model.Service)
	if err != nil {
		log.Fatal(err)
	}
	b := &builder{ctx: ctx, c: c, failing: map[string]bool{}, hanging: map[string]bool{}, failRemove: map[string]bool{},
		failRevert: map[string]bool{}, hangRevert: map[string]bool{},
		snapshotMissing: map[string]bool{}, failInventory: sc.FailInventory}
	hostRef := simulator.Map.Any("HostSystem").Reference()
	b.host = object.NewHostSystem(c, hostRef)
	b.pool, err = b.host.ResourcePool(ctx)
	if err != nil {
		log.Fatal(err)
	}
	b.build(sc)
	b.taskDelay = time.Duration(sc.TaskDelayMs) * time.Millisecond

	h := &hooks{b: b, methods: map[string]int{}}
	mux := http.NewServeMux()
	mux.HandleFunc("/quillon-test/", h.serveTest)
	mux.Handle("/", h.wrap(model.Service.ServeMux))

	ln, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	srv := &http.Server{Handler: mux, TLSConfig: &tls.Config{Certificates: []tls.Certificate{cert}},
		ErrorLog: log.New(ioutil.Discard, "", 0)}
	fmt.Printf("LISTENING %d\n", ln.Addr().(*net.TCPAddr).Port)
	os.Stdout.Sync()
	// Ends with the test: standard input closed.
	go func() {
		_, _ = ioutil.ReadAll(os.Stdin)
		os.Exit(0)
	}()
	log.Fatal(srv.ServeTLS(ln, "", ""))
}
